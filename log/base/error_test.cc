/*
 * Tests for Error values, checking that equality is by rep identity and never by text. They cover
 * absent errors, fixed errors made concurrently beyond the fixed slots, interned errno values and
 * their texts, and how Is follows wrapped causes.
 */
#include "log/base/error.h"

#include <cerrno>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace stamp {
namespace {

TEST(ErrorTest, AbsentIsOkAndEqualToAbsent) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none);
  EXPECT_EQ(none, Error());
  // Text on an absent error returns an empty string without reaching any rep.
  EXPECT_EQ(none.Text(), "");
}

TEST(ErrorTest, ComparesByIdentityNotText) {
  Error a = NewError("same");
  Error b = NewError("same");
  Error a_copy = a;  // NOLINT(performance-unnecessary-copy-initialization): a copy is the point
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a_copy);
  EXPECT_EQ(a.Text(), b.Text());
}

TEST(ErrorTest, FixedErrorsAreValuesOfTheirOwn) {
  Error a = NewFixedError("sql: database is closed");
  Error b = NewFixedError("sql: database is closed");
  Error a_copy = a;
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.Text(), "sql: database is closed");
  EXPECT_EQ(a, a_copy);
  EXPECT_NE(a, b);
  EXPECT_NE(a, NewError("sql: database is closed"));
  // Is walks the Unwrap chain comparing identity, so the wrapped fixed value is found one step in.
  EXPECT_TRUE(Is(Error(std::make_shared<wrapError>("open: closed", a)), a));
  EXPECT_EQ(a.Unwrap(), Error());
}

// More values than the fixed slots hold, made by several threads at once: each one distinct and
// keeping its text, whether it sits in a slot or on the heap.
TEST(ErrorTest, FixedErrorsBeyondTheSlots) {
  // Four threads making forty each gives 160 values against 64 fixed slots, so at least 96 take
  // the heap path through the overflow list.
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::vector<std::vector<Error>> made(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(NewFixedError("fixed"));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<const ErrorRep*> reps;
  for (const std::vector<Error>& errors : made) {
    for (const Error& err : errors) {
      EXPECT_EQ(err.Text(), "fixed");
      reps.insert(err.rep());
    }
  }
  // One distinct rep pointer per call shows that no slot was handed out twice under the concurrent
  // fetch_add.
  EXPECT_EQ(reps.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(ErrorTest, ErrnoValuesAreMadeOncePerNumber) {
  // EPIPE lies below 256, so both calls return the same entry of the interned table.
  EXPECT_EQ(ErrnoError(EPIPE), ErrnoError(EPIPE));
  EXPECT_NE(ErrnoError(EPIPE), ErrnoError(EBADF));
  ASSERT_NE(ErrnoError(EPIPE).As<Errno>(), nullptr);
  EXPECT_EQ(ErrnoError(EPIPE).As<Errno>()->number, EPIPE);
}

TEST(ErrorTest, ErrnoTexts) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {EPIPE, "broken pipe"},
      {EBADF, "bad file descriptor"},
      {EAGAIN, "resource temporarily unavailable"},
      {4000, "errno 4000"},
      {-1, "errno -1"},
  };
  // Both 4000 and -1 fall outside 0 to 255, so each call makes a fresh value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(ErrnoError(c.number).Text(), c.text);
  }
}

TEST(ErrorTest, IsFollowsWrappedCauses) {
  Error cause = NewError("cause");
  Error wrapped(std::make_shared<wrapError>("outer: cause", cause));
  EXPECT_TRUE(Is(wrapped, cause));
  EXPECT_TRUE(Is(wrapped, wrapped));
  EXPECT_FALSE(Is(cause, wrapped));
  // A second NewError with equal text is another rep, so identity matching finds it nowhere in the
  // chain.
  EXPECT_FALSE(Is(wrapped, NewError("cause")));
  EXPECT_EQ(wrapped.Unwrap(), cause);
  EXPECT_EQ(wrapped.Text(), "outer: cause");
}

}  // namespace
}  // namespace stamp
