// Runs the built stamp (STAMP_EXE) with its standard descriptors and its broken-pipe signal set up
// in different ways, and checks the report it leaves and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "log/base/error.h"
#include "tests/support/subprocess.h"

namespace {

constexpr char kStamp[] = STAMP_EXE;
constexpr char kVersion[] = STAMP_VERSION;

using stamp::test::Outcome;
using stamp::test::Sigpipe;

// Runs stamp as l says, with l.argv as its arguments: by default standard input is /dev/null and
// standard output and error are captured.
Outcome RunStamp(stamp::test::Launch l = {}) {
  l.argv.insert(l.argv.begin(), kStamp);
  return stamp::test::Run(l);
}

// A descriptor of the test, kept above 2 so the child can put it anywhere, closed at scope end.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {
    if (fd_ >= 0 && fd_ <= 2) {
      int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
      close(fd_);
      fd_ = moved;
    }
    EXPECT_GE(fd_, 3) << stamp::ErrnoText(errno);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

using stamp::test::ReadFromStart;

bool IsCommitHash(std::string_view v) {
  return v == "unknown" ||
         (v.size() == 40 && v.find_first_not_of("0123456789abcdef") == std::string_view::npos);
}

bool IsBuildTime(std::string_view v) {
  if (v.size() != 16 || v[8] != 'T' || v[15] != 'Z') return false;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  return true;
}

// Expects exactly the three report lines, and 130 bytes for a five-character version.
void ExpectReport(const std::string& out) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = out; !rest.empty();) {
    size_t end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos) << "unterminated line in:\n" << out;
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], std::string("Version ...........:  ") + kVersion);
  constexpr std::string_view kHashLabel = "Git commit hash ...:  ";
  constexpr std::string_view kTimeLabel = "Build date/time ...:  ";
  EXPECT_TRUE(lines[1].starts_with(kHashLabel) && IsCommitHash(lines[1].substr(kHashLabel.size())))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with(kTimeLabel) && IsBuildTime(lines[2].substr(kTimeLabel.size())))
      << lines[2];
  if (sizeof kVersion - 1 == 5 && out.find("unknown") == std::string::npos) {
    EXPECT_EQ(out.size(), 130u);
  }
}

void ExpectExitedZero(int status) {
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StampReportTest, ArgumentsAreIgnored) {
  const std::vector<std::string> cases[] = {
      {},
      {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
      {"--help", "-v", "--version", "-", "--", "-x=1", "--db=/tmp/x.db"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = RunStamp({.argv = args});
    ExpectExitedZero(o.status);
    ExpectReport(o.out);
    EXPECT_EQ(o.err, "");
  }
}

TEST(StampReportTest, ReportToARegularFile) {
  // A regular file in non-blocking mode is refused by the poller and written unregistered.
  for (int extra : {0, O_NONBLOCK}) {
    SCOPED_TRACE(extra);
    char path[] = "/tmp/stamp_report_test_XXXXXX";
    Fd out(mkostemp(path, O_CLOEXEC | extra));
    unlink(path);
    const Outcome o = RunStamp({.out = out.get()});
    ExpectExitedZero(o.status);
    ExpectReport(ReadFromStart(out.get()));
    EXPECT_EQ(o.err, "");
  }
}

TEST(StampReportTest, StdoutAndStderrOnTheSameFile) {
  Fd both(memfd_create("both", MFD_CLOEXEC));
  ExpectExitedZero(RunStamp({.out = both.get(), .err = both.get()}).status);
  ExpectReport(ReadFromStart(both.get()));
}

TEST(StampReportTest, StdoutClosedAtStart) {
  // Run in an empty directory: nothing may appear there either.
  char dir[] = "/tmp/stamp_report_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const Outcome o = RunStamp({.cwd = dir, .out = stamp::test::kClosed});
  ExpectExitedZero(o.status);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(rmdir(dir), 0) << "the directory is not empty";
}

TEST(StampReportTest, BrokenPipeOnStdoutEndsByTheSignal) {
  const struct {
    const char* name;
    Sigpipe sigpipe;
  } rows[] = {
      {"inherited default", Sigpipe::kDefault},
      {"inherited ignored", Sigpipe::kIgnored},
      {"blocked in the inherited mask", Sigpipe::kBlocked},
      {"ignored and blocked", Sigpipe::kIgnoredAndBlocked},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);  // the reader is gone before the process starts
    Fd out(fds[1]);
    const Outcome o = RunStamp({.out = out.get(), .sigpipe = row.sigpipe});
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status;
    EXPECT_EQ(WTERMSIG(o.status), SIGPIPE);
    EXPECT_EQ(o.err, "");
  }
}

TEST(StampReportTest, NonblockingPipeDrainedByASlowReader) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  Fd r(fds[0]);
  Fd w(fds[1]);
  // Fill the pipe, so that each report line finds it full and has to wait for the reader.
  std::string filler;
  const std::string chunk(4096, 'f');
  for (;;) {
    ssize_t n = write(w.get(), chunk.data(), chunk.size());
    if (n <= 0) break;
    filler.append(chunk, 0, static_cast<size_t>(n));
  }
  ASSERT_EQ(errno, EAGAIN);

  std::string got;
  bool reader_ok = true;
  std::thread reader([&] {
    char buf[512];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ssize_t n = read(r.get(), buf, sizeof buf);
      if (n < 0 && errno == EAGAIN) continue;
      if (n < 0) reader_ok = false;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  const Outcome o = RunStamp({.out = w.get()});
  w.Close();  // the reader then sees end of file once the report is drained
  reader.join();
  EXPECT_TRUE(reader_ok);
  ExpectExitedZero(o.status);
  ASSERT_EQ(got.substr(0, filler.size()), filler);
  ExpectReport(got.substr(filler.size()));
  EXPECT_EQ(o.err, "");
}

}  // namespace
