/*
 * Checks Error values: the absent error, comparison by identity, interned errno values and their
 * texts, and Is following wrapped causes.
 */
#include "log/error.h"

#include <cerrno>

#include "gtest/gtest.h"

namespace stamp {
namespace {

TEST(ErrorTest, AbsentIsOkAndEqualToAbsent) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none);
  EXPECT_EQ(none, Error());
  EXPECT_EQ(none.Text(), "");
}

// Equal text does not make equal errors; only copies of one value compare equal.
TEST(ErrorTest, ComparesByIdentityNotText) {
  Error a = NewError("same");
  Error b = NewError("same");
  Error a_copy = a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a_copy);
  EXPECT_EQ(a.Text(), b.Text());
}

// Numbers below 256 come from one table made once, so both calls return the same value.
TEST(ErrorTest, ErrnoValuesAreMadeOncePerNumber) {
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
  // 4000 and -1 have no description, so the text falls back to "errno N"; both also miss the
  // interned table.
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
  // Is compares by identity, so a fresh error with the same text is not found in the chain.
  EXPECT_FALSE(Is(wrapped, NewError("cause")));
  EXPECT_EQ(wrapped.Unwrap(), cause);
  EXPECT_EQ(wrapped.Text(), "outer: cause");
}

}  // namespace
}  // namespace stamp
