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
#include "log/error.h"
#include "tests/support/subprocess.h"

namespace {

constexpr char kStamp[] = STAMP_EXE;
constexpr char kVersion[] = STAMP_VERSION;

using stamp::test::Sigpipe;

// Runs stamp with in, out and err put at descriptors 0, 1 and 2 (-1: that one closed), the given
// disposition of SIGPIPE, the given arguments and, unless null, the given working directory.
// Returns its wait status.
int RunStamp(int in, int out, int err, Sigpipe sigpipe = Sigpipe::kDefault,
             const std::vector<std::string>& args = {}, const char* cwd = nullptr) {
  static_assert(stamp::test::kClosed == -1);
  stamp::test::Launch l{
      .cwd = cwd != nullptr ? cwd : "", .in = in, .out = out, .err = err, .sigpipe = sigpipe};
  l.argv.push_back(kStamp);
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  return stamp::test::Run(l).status;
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

Fd MemFile(const char* name) { return Fd(memfd_create(name, MFD_CLOEXEC)); }
Fd DevNull() { return Fd(open("/dev/null", O_RDONLY | O_CLOEXEC)); }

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
    Fd in = DevNull();
    Fd out = MemFile("stdout");
    Fd err = MemFile("stderr");
    ExpectExitedZero(RunStamp(in.get(), out.get(), err.get(), Sigpipe::kDefault, args));
    ExpectReport(ReadFromStart(out.get()));
    EXPECT_EQ(ReadFromStart(err.get()), "");
  }
}

TEST(StampReportTest, ReportToARegularFile) {
  // A regular file in non-blocking mode is refused by the poller and written unregistered.
  for (int extra : {0, O_NONBLOCK}) {
    SCOPED_TRACE(extra);
    char path[] = "/tmp/stamp_report_test_XXXXXX";
    Fd out(mkostemp(path, O_CLOEXEC | extra));
    unlink(path);
    Fd in = DevNull();
    Fd err = MemFile("stderr");
    ExpectExitedZero(RunStamp(in.get(), out.get(), err.get()));
    ExpectReport(ReadFromStart(out.get()));
    EXPECT_EQ(ReadFromStart(err.get()), "");
  }
}

TEST(StampReportTest, StdoutAndStderrOnTheSameFile) {
  Fd in = DevNull();
  Fd both = MemFile("both");
  ExpectExitedZero(RunStamp(in.get(), both.get(), both.get()));
  ExpectReport(ReadFromStart(both.get()));
}

TEST(StampReportTest, StdoutClosedAtStart) {
  // Run in an empty directory: nothing may appear there either.
  char dir[] = "/tmp/stamp_report_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  Fd in = DevNull();
  Fd err = MemFile("stderr");
  ExpectExitedZero(RunStamp(in.get(), -1, err.get(), Sigpipe::kDefault, {}, dir));
  EXPECT_EQ(ReadFromStart(err.get()), "");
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
    Fd in = DevNull();
    Fd err = MemFile("stderr");
    int status = RunStamp(in.get(), out.get(), err.get(), row.sigpipe);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(ReadFromStart(err.get()), "");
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

  Fd in = DevNull();
  Fd err = MemFile("stderr");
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
  int status = RunStamp(in.get(), w.get(), err.get());
  w.Close();  // the reader then sees end of file once the report is drained
  reader.join();
  EXPECT_TRUE(reader_ok);
  ExpectExitedZero(status);
  ASSERT_EQ(got.substr(0, filler.size()), filler);
  ExpectReport(got.substr(filler.size()));
  EXPECT_EQ(ReadFromStart(err.get()), "");
}

}  // namespace
