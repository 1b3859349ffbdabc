#include "log/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/alloc_count.h"
#include "log/sigpipe.h"

namespace stamp::log {
namespace {

using ::testing::ElementsAreArray;

struct Pipe {
  int r = -1;
  int w = -1;
};

Pipe MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << ErrnoText(errno);
  return Pipe{fds[0], fds[1]};
}

void SetNonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
}

// Reads fd until end of file, pausing before each read so that the writer finds the pipe full and
// has to wait for room.
std::thread SlowReader(int fd, std::string* out) {
  return std::thread([fd, out] {
    char buf[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });
}

// The cause inside the PathError that a failed Write returns.
Error CauseOf(const WriteResult& res) {
  const auto* pe = res.err.As<PathError>();
  if (pe == nullptr) {
    ADD_FAILURE() << "not a PathError: " << res.err.Text();
    return Error();
  }
  EXPECT_EQ(pe->Op, "write");
  return pe->Err;
}

TEST(FileTest, NullStreamGivesInvalidArgumentUnwrapped) {
  EXPECT_EQ(NewFile(-1, "/dev/stdout"), nullptr);
  WriteResult res = Write(nullptr, "abc");
  EXPECT_EQ(res.n, 0);
  EXPECT_EQ(res.err, ErrInvalid());
  EXPECT_EQ(res.err.Text(), "invalid argument");
}

// A Write that fails on a real descriptor, and what the stream was made over.
struct FailureCase {
  std::unique_ptr<File> file;
  std::string data;
  int64_t want_n = 0;
  int close_after = -1;  // a descriptor the case keeps open until it is checked
};

struct FailureRow {
  const char* name;
  std::function<FailureCase()> setup;
  Error want_cause;
  std::string want_text;
};

TEST(FileTest, FailuresAreReturnedAsPathErrors) {
  const FailureRow rows[] = {
      {"device full",
       [] {
         int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
         return FailureCase{NewFile(fd, "/dev/full"), "abc", 0};
       },
       ErrnoError(ENOSPC), "write /dev/full: no space left on device"},
      {"descriptor not open",
       [] {
         int fd = dup(1);
         close(fd);
         return FailureCase{NewFile(fd, "/dev/stdout"), "abc", 0};
       },
       ErrnoError(EBADF), "write /dev/stdout: bad file descriptor"},
      {"empty write on a descriptor not open still reports it",
       [] {
         int fd = dup(1);
         close(fd);
         return FailureCase{NewFile(fd, "/dev/stdout"), "", 0};
       },
       ErrnoError(EBADF), "write /dev/stdout: bad file descriptor"},
      // Only descriptors 1 and 2 end the process; a broken pipe elsewhere is an error value,
      // whatever the stream is called.
      {"broken pipe on another descriptor",
       [] {
         Pipe p = MakePipe();
         close(p.r);
         return FailureCase{NewFile(p.w, "/dev/stdin"), "abc", 0};
       },
       ErrnoError(EPIPE), "write /dev/stdin: broken pipe"},
      {"broken pipe on a stream named like standard output",
       [] {
         Pipe p = MakePipe();
         close(p.r);
         return FailureCase{NewFile(p.w, "/dev/stdout"), "abc", 0};
       },
       ErrnoError(EPIPE), "write /dev/stdout: broken pipe"},
      // Blocking when the stream was made, so it is not registered: EAGAIN is not waited out.
      {"pipe switched to non-blocking after creation",
       [] {
         Pipe p = MakePipe();
         auto f = NewFile(p.w, "/dev/stdout");
         SetNonblocking(p.w);
         int64_t capacity = fcntl(p.w, F_GETPIPE_SZ);
         // The read end stays open, so the pipe is full rather than broken.
         return FailureCase{std::move(f), std::string(4 * capacity, 'x'), capacity, p.r};
       },
       ErrnoError(EAGAIN), "write /dev/stdout: resource temporarily unavailable"},
      {"stream closed",
       [] {
         auto f = NewFile(open("/dev/null", O_WRONLY | O_CLOEXEC), "/dev/null");
         f->CloseForTesting();
         return FailureCase{std::move(f), "abc", 0};
       },
       ErrClosed(), "write /dev/null: file already closed"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    FailureCase c = row.setup();
    ASSERT_NE(c.file, nullptr);
    WriteResult res = c.file->Write(c.data);
    EXPECT_EQ(res.n, c.want_n);
    EXPECT_EQ(CauseOf(res), row.want_cause);
    EXPECT_EQ(res.err.Text(), row.want_text);
    if (c.close_after >= 0) close(c.close_after);
  }
}

TEST(FileTest, EachFailureMakesANewPathError) {
  Pipe p = MakePipe();
  close(p.r);
  auto f = NewFile(p.w, "/dev/stdin");
  Error first = f->Write("a").err;
  Error second = f->Write("a").err;
  EXPECT_FALSE(first == second);
  EXPECT_TRUE(Is(first, ErrnoError(EPIPE)));
  EXPECT_TRUE(Is(second, ErrnoError(EPIPE)));
}

// The broken-pipe path is chosen by the descriptor number, not the name: a broken pipe on
// descriptor 1 or 2 ends the process by SIGPIPE, on descriptor 0 it is an error value.
TEST(FileDeathTest, BrokenPipeOnDescriptorOneOrTwoEndsTheProcessBySigpipe) {
  struct Row {
    int target;
    std::function<bool(int)> want;
  };
  const Row rows[] = {
      {0, ::testing::ExitedWithCode(0)},
      {1, ::testing::KilledBySignal(SIGPIPE)},
      {2, ::testing::KilledBySignal(SIGPIPE)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const int target = row.target;
    EXPECT_EXIT(
        {
          Pipe p = MakePipe();
          close(p.r);
          dup2(p.w, target);
          auto f = NewFile(target, "/dev/stdin");
          WriteResult res = f->Write("abc");
          _exit(res.n == 0 && res.err.Text() == "write /dev/stdin: broken pipe" ? 0 : 1);
        },
        row.want, "");
  }
}

// How many epoll instances the process holds.
int EpollDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == "anon_inode:[eventpoll]") ++count;
  }
  return count;
}

// The poller is made for the first non-blocking descriptor and not before; made while descriptor
// 1 is closed, it stays off it, so a stream over descriptor 1 never writes into it.
TEST(FileDeathTest, PollerIsMadeLazilyAndNeverOverAStandardDescriptor) {
  // A fresh process, whatever the tests before this one registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Pipe plain = MakePipe();
        Pipe nonblocking = MakePipe();
        SetNonblocking(nonblocking.w);
        close(1);
        auto a = NewFile(plain.w, "plain");
        if (EpollDescriptors() != 0) _exit(1);
        auto b = NewFile(nonblocking.w, "nonblocking");
        if (EpollDescriptors() != 1) _exit(2);
        if (fcntl(1, F_GETFD) != -1) _exit(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FileTest, NonblockingPipeAtCreationIsWaitedOut) {
  Pipe p = MakePipe();
  SetNonblocking(p.w);
  auto f = NewFile(p.w, "/dev/stdout");
  std::string got;
  std::thread reader = SlowReader(p.r, &got);
  const std::string data(1 << 20, 'q');
  WriteResult res = f->Write(data);
  f.reset();  // closes the write end: the reader sees end of file
  reader.join();
  EXPECT_EQ(res.n, static_cast<int64_t>(data.size()));
  EXPECT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_EQ(got, data);
}

// Two registered streams wait at the same time, and two writers share one of them: the waits are
// served for both streams, and writes through one stream never interleave.
TEST(FileTest, ConcurrentWritersOnRegisteredStreams) {
  Pipe a = MakePipe();
  Pipe b = MakePipe();
  SetNonblocking(a.w);
  SetNonblocking(b.w);
  auto fa = NewFile(a.w, "a");
  auto fb = NewFile(b.w, "b");
  std::string got_a, got_b;
  std::thread reader_a = SlowReader(a.r, &got_a);
  std::thread reader_b = SlowReader(b.r, &got_b);

  const size_t kBlock = size_t{200} * 1024;
  WriteResult res1, res2, res3;
  std::thread w1([&] { res1 = fa->Write(std::string(kBlock, '1')); });
  std::thread w2([&] { res2 = fa->Write(std::string(kBlock, '2')); });
  std::thread w3([&] { res3 = fb->Write(std::string(kBlock, '3')); });
  w1.join();
  w2.join();
  w3.join();
  fa.reset();
  fb.reset();
  reader_a.join();
  reader_b.join();

  for (const WriteResult* res : {&res1, &res2, &res3}) {
    EXPECT_EQ(res->n, static_cast<int64_t>(kBlock));
    EXPECT_FALSE(res->err) << res->err.Text();
  }
  ASSERT_EQ(got_a.size(), 2 * kBlock);
  const char first = got_a[0];
  const char second = first == '1' ? '2' : '1';
  EXPECT_EQ(got_a, std::string(kBlock, first) + std::string(kBlock, second));
  EXPECT_EQ(got_b, std::string(kBlock, '3'));
}

TEST(FileTest, SuccessfulWriteAllocatesNothing) {
  Pipe p = MakePipe();
  SetNonblocking(p.w);
  struct Row {
    const char* name;
    std::unique_ptr<File> file;
  } rows[] = {
      {"plain", NewFile(open("/dev/null", O_WRONLY | O_CLOEXEC), "/dev/null")},
      {"registered", NewFile(p.w, "pipe")},
  };
  const std::string line = "Version ...........:  0.0.1\n";
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.file->Write(line).err);
    const uint64_t before = test::ThreadAllocations();
    bool all_ok = true;
    for (int i = 0; i < 100; ++i) all_ok = all_ok && !row.file->Write(line).err;
    const uint64_t allocations = test::ThreadAllocations() - before;
    EXPECT_TRUE(all_ok);
    EXPECT_EQ(allocations, 0u);
  }
  close(p.r);
}

TEST(FileTest, NonblockingRegularFileIsWrittenUnregistered) {
  char path[] = "/tmp/stamp_file_test_XXXXXX";
  int fd = mkostemp(path, O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unlink(path);
  SetNonblocking(fd);
  int reader = dup(fd);
  auto f = NewFile(fd, path);
  const std::string data(size_t{300} * 1024, 'r');
  WriteResult res = f->Write(data);
  EXPECT_EQ(res.n, static_cast<int64_t>(data.size()));
  EXPECT_FALSE(res.err) << res.err.Text();
  std::string got(data.size() + 1, '\0');
  EXPECT_EQ(pread(reader, got.data(), got.size(), 0), static_cast<ssize_t>(data.size()));
  got.resize(data.size());
  EXPECT_EQ(got, data);
  close(reader);
}

TEST(FileDeathTest, StandardStreamsAreMadeOverZeroOneTwo) {
  // The streams own descriptors 0, 1 and 2 for good; make them in a child.
  EXPECT_EXIT(
      {
        Pipe p = MakePipe();
        dup2(p.w, 1);
        InitStreams();
        WriteResult res = stdout_stream->Write("hello\n");
        char buf[16] = {};
        ssize_t n = read(p.r, buf, sizeof buf);
        bool ok = res.n == 6 && !res.err && n == 6 && std::string(buf, 6) == "hello\n" &&
                  stdin_stream != nullptr && stderr_stream != nullptr &&
                  stdin_stream != stdout_stream && stdout_stream != stderr_stream;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// What the replacement for the write system call does on one call.
struct Step {
  enum Kind { kAll, kPart, kZero, kFail } kind = kAll;
  ssize_t part = 0;  // bytes written for kPart
  int errnum = 0;    // for kFail
};
Step All() { return {Step::kAll}; }
Step Part(ssize_t n) { return {Step::kPart, n}; }
Step Zero() { return {Step::kZero}; }
Step Fail(int errnum) { return {Step::kFail, 0, errnum}; }

struct Call {
  size_t offset;
  size_t count;
  bool operator==(const Call&) const = default;
};

// Shared with the replacement, which cannot capture; the tests using it run on one thread.
const char* g_base = nullptr;
std::vector<Step> g_script;
std::vector<Call> g_calls;

ssize_t ScriptedWrite(int, const void* buf, size_t count) {
  g_calls.push_back(Call{static_cast<size_t>(static_cast<const char*>(buf) - g_base), count});
  Step step = All();
  if (g_calls.size() <= g_script.size()) step = g_script[g_calls.size() - 1];
  switch (step.kind) {
    case Step::kAll:
      return static_cast<ssize_t>(count);
    case Step::kPart:
      return step.part;
    case Step::kZero:
      return 0;
    case Step::kFail:
      errno = step.errnum;
      return -1;
  }
  return -1;
}

class WriteSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    SetWriteSyscallForTesting(ScriptedWrite);
  }
  void TearDown() override { SetWriteSyscallForTesting(nullptr); }
};

struct SeamRow {
  const char* name;
  size_t size;
  std::vector<Step> script;
  std::vector<Call> want_calls;
  int64_t want_n;
  Error want_cause;  // absent for success
};

TEST_F(WriteSeamTest, WriteLoop) {
  constexpr size_t kChunk = size_t{1} << 30;
  // Address space only: the replacement never reads the bytes.
  const size_t reserve = kChunk + 4096;
  void* mem = mmap(nullptr, reserve, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  g_base = static_cast<const char*>(mem);

  const SeamRow rows[] = {
      {"EINTR is retried with the same range",
       10,
       {Fail(EINTR), Fail(EINTR), Fail(EINTR)},
       {{0, 10}, {0, 10}, {0, 10}, {0, 10}},
       10,
       Error()},
      {"empty input makes one call of length 0", 0, {}, {{0, 0}}, 0, Error()},
      {"a 0-byte write of empty input is success", 0, {Zero()}, {{0, 0}}, 0, Error()},
      {"a short write goes on where it ended",
       10,
       {Part(4), Part(5)},
       {{0, 10}, {4, 6}, {9, 1}},
       10,
       Error()},
      {"a 0-byte write of a non-empty rest",
       10,
       {Part(4), Zero()},
       {{0, 10}, {4, 6}},
       4,
       ErrUnexpectedEOF()},
      {"a failure keeps the count written before it",
       10,
       {Part(4), Fail(ENOSPC)},
       {{0, 10}, {4, 6}},
       4,
       ErrnoError(ENOSPC)},
      {"EAGAIN on an unregistered stream is a failure",
       10,
       {Fail(EAGAIN)},
       {{0, 10}},
       0,
       ErrnoError(EAGAIN)},
      {"at most 2^30 bytes per call",
       kChunk + 10,
       {},
       {{0, kChunk}, {kChunk, 10}},
       static_cast<int64_t>(kChunk + 10),
       Error()},
  };
  for (const SeamRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto f = NewFile(open("/dev/null", O_WRONLY | O_CLOEXEC), "/dev/null");
    g_calls.clear();
    g_script = row.script;
    WriteResult res = f->Write(std::string_view(g_base, row.size));
    EXPECT_THAT(g_calls, ElementsAreArray(row.want_calls));
    EXPECT_EQ(res.n, row.want_n);
    if (row.want_cause) {
      EXPECT_EQ(CauseOf(res), row.want_cause);
    } else {
      EXPECT_FALSE(res.err) << res.err.Text();
    }
  }
  munmap(mem, reserve);
}

}  // namespace
}  // namespace stamp::log

int main(int argc, char** argv) {
  // As the process start does: a broken pipe makes the write fail instead of ending the tests.
  stamp::log::SetUpBrokenPipeSignal();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
