/*
 * Tests the formatting entry points Fprintln, Sprint and Errorf, the printer pool behind them, and
 * the IsPrint table used by quoting. RecordingWriter stands in for a destination, so a test can
 * check that a line goes out in exactly one Write and that Write's result comes back unchanged.
 * Most tests are tables run through the span overloads; others use the variadic templates, which
 * build Args that live only for the call. PrinterPoolTest empties the pool before and after each
 * test, so its pool-size checks count only printers that the test itself handed back.
 */
#include "log/fmt.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "log/base/error.h"
#include "log/base/panic.h"
#include "log/printer.h"
#include "log/quote.h"
#include "log/writer.h"

namespace stamp::log {
namespace {

// Records every Write; answers with a preset result when one is given.
class RecordingWriter final : public Writer {
 public:
  // Copies each view, because Fprintln lends its pooled buffer only for the call. When reply is
  // set it replaces the full-length success, so a test can check that a failure or short count
  // comes back as it was given.
  WriteResult Write(std::string_view p) override {
    writes.emplace_back(p);
    if (reply) return *reply;
    return WriteResult{static_cast<int64_t>(p.size()), Error()};
  }
  std::vector<std::string> writes;
  std::optional<WriteResult> reply;
};

// An error whose Text fails.
class ThrowingError final : public ErrorRep {
 public:
  // Throws a std::exception, so the formatter's notation carries what() ("text unavailable").
  std::string Text() const override { throw std::runtime_error("text unavailable"); }
};

// Throws something that is not a std::exception, which reaches the formatter's catch-all branch
// and gives "unknown failure".
class IntThrowingError final : public ErrorRep {
 public:
  std::string Text() const override { throw 42; }
};

TEST(FprintlnTest, WritesOneLineInOneWrite) {
  const Error err = NewError("boom");
  const Error absent;
  struct Case {
    const char* name;
    std::vector<Arg> operands;
    std::string want;
  };
  // "two empty texts" shows that Fprintln puts a blank between any two operands, even empty ones.
  // The three absent forms (nullptr, a default Error and a null const char*) all print "<nil>".
  // The default form writes bytes as they are, without quoting or escaping.
  const std::vector<Case> cases = {
      {"no operands", {}, "\n"},
      {"one text", {"abc"}, "abc\n"},
      {"two empty texts", {"", ""}, " \n"},
      {"label and value", {"Version ...........: ", "0.0.1"}, "Version ...........:  0.0.1\n"},
      {"text and error", {"a", err}, "a boom\n"},
      {"absent operands",
       {nullptr, absent, static_cast<const char*>(nullptr)},
       "<nil> <nil> <nil>\n"},
      {"numbers and bools", {int64_t{-5}, 7u, true, false}, "-5 7 true false\n"},
      {"bytes kept as they are", {std::string_view("\xff\"\\\n", 4)}, "\xff\"\\\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter w;
    const WriteResult r = Fprintln(w, std::span<const Arg>(c.operands));
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_EQ(w.writes[0], c.want);
    EXPECT_EQ(r.n, static_cast<int64_t>(c.want.size()));
    EXPECT_TRUE(r.err.ok());
  }
}

// The 21-byte label, the blank Fprintln adds, the 5-byte "0.0.1" and the newline give 21 + 1 + 5 +
// 1 = 28. The label's own trailing blank plus the added one makes two.
TEST(FprintlnTest, ReportLineIs28Bytes) {
  RecordingWriter w;
  const WriteResult r = Fprintln(w, "Version ...........: ", "0.0.1");
  ASSERT_EQ(w.writes.size(), 1u);
  EXPECT_EQ(w.writes[0].size(), 28u);
  EXPECT_EQ(r.n, 28);
}

// 200000 + 1 + 200000 + 1 = 400002 bytes, far above the pool's 65,536-byte limit, still goes out
// in one Write.
TEST(FprintlnTest, LongLineStillOneWrite) {
  RecordingWriter w;
  const std::string big(200000, 'x');
  Fprintln(w, big, big);
  ASSERT_EQ(w.writes.size(), 1u);
  EXPECT_EQ(w.writes[0].size(), 2 * big.size() + 2);
}

// The reply {3, err} is returned unchanged, and the single recorded Write shows that the short
// count is not retried.
TEST(FprintlnTest, ReturnsWritesResultUnchanged) {
  const Error err = NewError("short write");
  RecordingWriter w;
  w.reply = WriteResult{3, err};
  const WriteResult r = Fprintln(w, "Version ...........: ", "0.0.1");
  EXPECT_EQ(w.writes.size(), 1u);
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.err, err);
}

TEST(SprintTest, JoinsByOperandKinds) {
  const Error e1 = NewError("first");
  const Error e2 = NewError("second");
  struct Case {
    const char* name;
    std::vector<Arg> operands;
    std::string want;
  };
  // A blank goes between two operands only when neither is a text. For {1, 2, "x", 3} only 1 and 2
  // are separated, giving "1 2x3". nullptr is not a text, so two of them are separated.
  const std::vector<Case> cases = {
      {"no operands", {}, ""},
      {"two texts", {"ab", "cd"}, "abcd"},
      {"text and error", {"ab", e1}, "abfirst"},
      {"error and text", {e1, "ab"}, "firstab"},
      {"two errors", {e1, e2}, "first second"},
      {"one absent", {nullptr}, "<nil>"},
      {"absent beside text", {"a", nullptr, "b"}, "a<nil>b"},
      {"two absent", {nullptr, nullptr}, "<nil> <nil>"},
      {"numbers", {1, 2, "x", 3}, "1 2x3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sprint(std::span<const Arg>(c.operands)), c.want);
  }
}

TEST(SprintTest, OneErrorIsExactlyItsText) {
  // The quotes and parentheses in the text come through unescaped, and nothing is added around it.
  const Error err = NewError("sql: unknown driver \"x\" (forgotten import?)");
  EXPECT_EQ(Sprint(err), err.Text());
}

TEST(SprintTest, FailureInsideErrorTextIsCaught) {
  const Error throwing(std::make_shared<ThrowingError>());
  const Error int_throwing(std::make_shared<IntThrowingError>());
  // The two errors are non-texts, so a blank separates their notations; the text "!" follows with
  // none.
  EXPECT_EQ(Sprint(throwing, int_throwing, "!"),
            "%!v(PANIC=Error method: text unavailable) "
            "%!v(PANIC=Error method: unknown failure)!");
  // A failing Text under %q is not quoted: the notation names the verb in use, q or s.
  EXPECT_EQ(Errorf("%q|%s", throwing, throwing).Text(),
            "%!q(PANIC=Error method: text unavailable)|%!s(PANIC=Error method: text unavailable)");
}

// An unrecovered failure raised inside an error's text and caught by the formatter leaves no
// task counted as unwinding, so the end of the process does not wait for one.
TEST(SprintTest, FailureCaughtInsideErrorTextIsNoLongerUnwinding) {
  struct PanickingError final : ErrorRep {
    // AppendErrorText calls Recovered in its catch, which is what brings UnwindingTasks back to 0
    // after this throw is caught.
    std::string Text() const override { Panic("boom"); }
  };
  const Error panicking(std::make_shared<PanickingError>());
  EXPECT_EQ(Sprint(panicking), "%!v(PANIC=Error method: boom)");
  EXPECT_EQ(UnwindingTasks(), 0);
}

TEST(ErrorfTest, UnknownDriverText) {
  constexpr std::string_view kFormat = "sql: unknown driver %q (forgotten import?)";
  // %q (2 bytes) is replaced by "sqlite3" in quotes (9 bytes): 42 - 2 + 9 = 49. With no %w the
  // result is an errorString that wraps nothing, and each call makes a new value, so equal texts
  // still compare unequal.
  ASSERT_EQ(kFormat.size(), 42u);
  const Error a = Errorf(kFormat, "sqlite3");
  const Error b = Errorf(kFormat, "sqlite3");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Text(), "sql: unknown driver \"sqlite3\" (forgotten import?)");
  EXPECT_EQ(a.Text().size(), 49u);
  EXPECT_NE(a.As<errorString>(), nullptr);
  EXPECT_TRUE(a.Unwrap().ok());
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_FALSE(a == b);
}

// The quoted form, through the format that handle opening uses.
TEST(ErrorfTest, QuotedForm) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "sqlite3", R"("sqlite3")"},
      {"double quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"control escapes", "\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
      {"other controls", std::string_view("\x00\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"byte 0xFF", "\xff", R"("\xff")"},
      {"DEL", "\x7f", R"("\u007f")"},
      {"C1 control U+0085", "\xc2\x85", R"("\u0085")"},
      {"no-break space U+00A0", "\xc2\xa0", R"("\u00a0")"},
      {"soft hyphen U+00AD", "\xc2\xad", R"("\u00ad")"},
      {"e acute U+00E9", "\xc3\xa9", "\"\xc3\xa9\""},
      {"emoji U+1F600", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"replacement char U+FFFD", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"unassigned U+0378", "\xcd\xb8", R"("\u0378")"},
      {"line separator U+2028", "\xe2\x80\xa8", R"("\u2028")"},
      {"private use U+E000", "\xee\x80\x80", R"("\ue000")"},
      {"format char U+E0001", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"overlong 3-byte", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"overlong 4-byte", "\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
      {"surrogate U+D800", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"truncated at end", "a\xe2\x82", R"("a\xe2\x82")"},
      {"truncated before ASCII", "\xe2\x82z", R"("\xe2\x82z")"},
      {"lone continuation", "\x80", R"("\x80")"},
      {"bytes F5-FF", "\xf5\xfe", R"("\xf5\xfe")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = "sql: unknown driver " + std::string(c.want) + " (forgotten import?)";
    EXPECT_EQ(Errorf("sql: unknown driver %q (forgotten import?)", c.in).Text(), want);
  }
}

TEST(ErrorfTest, Directives) {
  const Error err = NewError("cause");
  const Error quote_in_text = NewError("a\"b");
  const Error absent;
  struct Case {
    const char* name;
    std::string_view format;
    std::vector<Arg> operands;
    std::string want;
  };
  // Flags are skipped without effect. An unfit verb prints its operand typed, but an absent
  // operand has no type and shows as "<nil>". EXTRA lists leftover operands in order, typed and
  // comma-separated.
  const std::vector<Case> cases = {
      {"no directives", "plain", {}, "plain"},
      {"percent", "100%%", {}, "100%"},
      {"v of each kind", "%v %v %v %v %v", {"t", err, nullptr, -3, true}, "t cause <nil> -3 true"},
      {"s", "%s/%s", {"t", err}, "t/cause"},
      {"q of an error", "%q", {quote_in_text}, R"("a\"b")"},
      {"d",
       "%d %d",
       {int64_t{-9223372036854775807 - 1}, uint64_t{18446744073709551615u}},
       "-9223372036854775808 18446744073709551615"},
      {"flags are accepted", "%-q %+d", {"x", 5}, R"("x" 5)"},
      {"verb unfit",
       "%q %d %s %d",
       {5, "x", true, err},
       "%!q(int=5) %!d(string=x) %!s(bool=true) %!d(error=cause)"},
      {"absent with a verb",
       "%s %d %q",
       {nullptr, absent, nullptr},
       "%!s(<nil>) %!d(<nil>) %!q(<nil>)"},
      {"unknown verb", "%z %é", {1, "y"}, "%!z(int=1) %!é(string=y)"},
      {"missing operand", "%s and %d", {"a"}, "a and %!d(MISSING)"},
      {"no verb", "trailing %", {}, "trailing %!(NOVERB)"},
      {"no verb after flags", "x%-", {}, "x%!(NOVERB)"},
      {"extra operands", "%s", {"a", "b", 2, nullptr}, "a%!(EXTRA string=b, int=2, <nil>)"},
      {"w of a non-error", "%w", {"x"}, "%!w(string=x)"},
      {"w of an absent error", "%w", {absent}, "%!w(<nil>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error got = Errorf(c.format, std::span<const Arg>(c.operands));
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Text(), c.want);
    // No row has %w over a present error, so every result is a plain errorString.
    EXPECT_NE(got.As<errorString>(), nullptr);
  }
}

TEST(ErrorfTest, WrapsTheErrorOfW) {
  const Error cause = NewError("cause");
  const Error other = NewError("other");
  // Only the first %w over a present error is recorded. The second finds wrapped_err already set,
  // falls to BadVerb and prints "%!w(error=other)". Is therefore finds cause but not other.
  const Error got = Errorf("open %s: %w (then %w)", "f", cause, other);
  ASSERT_NE(got.As<wrapError>(), nullptr);
  EXPECT_EQ(got.Text(), "open f: cause (then %!w(error=other))");
  EXPECT_EQ(got.Unwrap(), cause);
  EXPECT_TRUE(Is(got, cause));
  EXPECT_FALSE(Is(got, other));
}

TEST(ErrorfTest, OperandsMayAliasTemporaries) {
  // The Args refer to temporaries that live until the end of the full expression, which covers the
  // whole Errorf call.
  const Error got = Errorf("%s-%s", std::string("left"), std::string(3, 'r'));
  EXPECT_EQ(got.Text(), "left-rrr");
}

// Printers come back to the pool after each call, empty, and are discarded when their buffer's
// capacity is above 65,536 bytes.
class PrinterPoolTest : public ::testing::Test {
 protected:
  // Draining on both sides keeps printers pooled by other tests out of the size checks.
  void SetUp() override { internal::DrainPrinterPoolForTesting(); }
  void TearDown() override { internal::DrainPrinterPoolForTesting(); }
};

TEST_F(PrinterPoolTest, CapacityBoundary) {
  struct Case {
    size_t capacity;
    bool pooled;
  };
  // Capacities up to and including 65,536 are pooled; from 65,537 up the printer is dropped.
  const Case cases[] = {{64, true}, {65535, true}, {65536, true}, {65537, false}, {1 << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    internal::DrainPrinterPoolForTesting();
    // newPrinter and free are called directly here, so the capacity can be set before the printer
    // is handed back.
    internal::Printer* p = internal::newPrinter();
    p->buf.Append("some bytes");
    p->buf.SetCapacityForTesting(c.capacity);
    ASSERT_EQ(p->buf.capacity(), c.capacity);
    internal::free(p);
    EXPECT_EQ(internal::PrinterPoolSizeForTesting(), c.pooled ? 1u : 0u);
    if (c.pooled) {
      internal::Printer* again = internal::newPrinter();
      // A reused printer keeps the capacity it had but comes back with nothing in it.
      EXPECT_EQ(again->buf.capacity(), c.capacity);
      EXPECT_EQ(again->buf.size(), 0u);
      internal::free(again);
    }
  }
}

TEST_F(PrinterPoolTest, LongTextsThroughSprint) {
  // A fresh printer's buffer grows to exactly what a large first text needs.
  const std::string at_limit(65536, 'a');
  EXPECT_EQ(Sprint(at_limit), at_limit);
  EXPECT_EQ(internal::PrinterPoolSizeForTesting(), 1u);

  internal::DrainPrinterPoolForTesting();
  // One byte over the limit makes the grown printer too large to keep.
  const std::string over_limit(65537, 'b');
  EXPECT_EQ(Sprint(over_limit), over_limit);
  EXPECT_EQ(internal::PrinterPoolSizeForTesting(), 0u);
}

TEST_F(PrinterPoolTest, ResultsOwnTheirBytes) {
  const std::string s = Sprint("first");
  const Error e = Errorf("%s", "second");
  // Later calls reuse the pooled buffer; earlier results must not change.
  Sprint("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
  Errorf("%s", "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYY");
  EXPECT_EQ(s, "first");
  EXPECT_EQ(e.Text(), "second");
  // All four calls ran one after another on one thread, so one printer served them all.
  EXPECT_EQ(internal::PrinterPoolSizeForTesting(), 1u);
}

TEST_F(PrinterPoolTest, ReturnedAfterFailedWrite) {
  RecordingWriter w;
  // The holder frees the printer when Fprintln returns, whatever Write answered.
  w.reply = WriteResult{0, NewError("failed")};
  Fprintln(w, "x");
  EXPECT_EQ(internal::PrinterPoolSizeForTesting(), 1u);
}

TEST_F(PrinterPoolTest, ConcurrentUse) {
  // Each thread checks its own results, so a printer shared by two calls at once shows up as a
  // wrong text here (and as a race under ThreadSanitizer).
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      RecordingWriter w;
      // Lengths run from 10 to 7010 bytes, all under the capacity limit, so every printer goes
      // back to the pool.
      const std::string mine(static_cast<size_t>(10 + t * 1000), static_cast<char>('a' + t));
      for (int i = 0; i < kCalls; ++i) {
        if (Sprint(mine, i) != mine + std::to_string(i)) ++failures[t];
        if (Errorf("%s %d", mine, i).Text() != mine + " " + std::to_string(i)) ++failures[t];
        w.writes.clear();
        Fprintln(w, mine);
        if (w.writes.size() != 1 || w.writes[0] != mine + "\n") ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // At least one printer comes back, and no more than the eight threads could hold at once.
  EXPECT_GE(internal::PrinterPoolSizeForTesting(), 1u);
  EXPECT_LE(internal::PrinterPoolSizeForTesting(), static_cast<size_t>(kThreads));
}

// A thread hands its printer back when it ends, also when something formats during its exit,
// after the printer was handed back.
struct SprintAtThreadExit {
  // Runs as the thread ends, after its printer has been handed back, so this Sprint must work
  // without it.
  ~SprintAtThreadExit() { result = Sprint("late"); }
  std::string result;
};

TEST_F(PrinterPoolTest, ThreadExit) {
  std::thread([] {
    // Made first, so that its clean-up runs after the printer's.
    thread_local SprintAtThreadExit late;
    EXPECT_EQ(Sprint("early"), "early");
  }).join();
  // Both the thread's ordinary printer and the late call leave exactly one printer in the pool.
  EXPECT_EQ(internal::PrinterPoolSizeForTesting(), 1u);
}

TEST(PrintableTest, Table) {
  struct Case {
    char32_t r;
    bool printable;
  };
  // The rows include U+00A0 (not printable) beside U+00A1 (printable), surrogates, private use and
  // U+10FFFF (all not printable), and the edge of a range: U+2A6DD is printable, U+2A6DE is not.
  const Case cases[] = {
      {0x20, true},     {0x41, true},     {0x7E, true},      {0x1F, false},   {0x7F, false},
      {0xA0, false},    {0xA1, true},     {0xAD, false},     {0xE9, true},    {0x0378, false},
      {0x3000, false},  {0x200B, false},  {0xD800, false},   {0xE000, false}, {0xFFFD, true},
      {0xFFFF, false},  {0x1F600, true},  {0x10FFFF, false}, {0x20000, true}, {0x2A6DD, true},
      {0x2A6DE, false}, {0x31350, false}, {0x1FBF0, true},   {0xE0100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(internal::IsPrint(c.r), c.printable);
  }
}

}  // namespace
}  // namespace stamp::log
