/*
 * Implements File streams. NewFile wraps a descriptor and registers a non-blocking one with the
 * readiness poller. Write loops write system calls under the stream's lock, retrying EINTR,
 * waiting out EAGAIN through the poller, and wrapping any failure in a PathError. InitStreams
 * makes the shared errors and the standard streams once, and a test hook can replace the write
 * call under every File.
 */
#include "log/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "log/base/fixed_error.h"
#include "log/base/mutex.h"
#include "log/poller.h"
#include "log/sigpipe.h"

namespace stamp::log {

File* stdin_stream = nullptr;
File* stdout_stream = nullptr;
File* stderr_stream = nullptr;

namespace {

// Only streams are capped: a 3 GiB write takes three calls of 2^30 bytes.
constexpr size_t kMaxWrite = size_t{1} << 30;

constinit std::atomic<WriteSyscall> g_write_for_testing{nullptr};

ssize_t SysWrite(int64_t fd, const char* p, size_t n) {
  // A number beyond int names no open descriptor; passing it on would truncate it to another one.
  if (fd > INT_MAX) {
    errno = EBADF;
    return -1;
  }
  WriteSyscall fn = g_write_for_testing.load(std::memory_order_acquire);
  if (fn != nullptr) return fn(static_cast<int>(fd), p, n);
  return ::write(static_cast<int>(fd), p, n);
}

}  // namespace

namespace {

// Made by InitStreams, or by the first use before it.
constinit FixedError invalid_argument("invalid argument");
constinit FixedError file_closed("file already closed");
constinit FixedError unexpected_eof("unexpected EOF");

}  // namespace

const Error& ErrInvalid() { return invalid_argument.Make(); }
const Error& ErrClosed() { return file_closed.Make(); }
const Error& ErrUnexpectedEOF() { return unexpected_eof.Make(); }

// For example Op "write", Path "/dev/stdout" and Err text "broken pipe" give "write /dev/stdout:
// broken pipe".
std::string PathError::Text() const { return Op + " " + Path + ": " + Err.Text(); }

void File::file::Close() {
  MutexLock lock(&pfd.mu);
  if (pfd.closed) return;
  pfd.closed = true;
  if (pfd.pd != nullptr) PollClose(pfd.pd);
  pfd.pd = nullptr;
  // Numbers beyond int are skipped, as in SysWrite, so no truncated number gets closed.
  if (pfd.Sysfd <= INT_MAX) close(static_cast<int>(pfd.Sysfd));
}

File::~File() { file_.Close(); }

void File::CloseForTesting() { file_.Close(); }

WriteResult File::Write(std::string_view p) {
  file::Pfd& pfd = file_.pfd;
  int64_t n = 0;
  Error err;
  {
    MutexLock lock(&pfd.mu);
    if (pfd.closed) {
      err = ErrClosed();
    } else {
      size_t done = 0;
      for (;;) {
        size_t max = p.size() - done;
        if (pfd.IsStream) max = std::min(max, kMaxWrite);
        // Read before the call, so a writability event that arrives during it is not lost.
        uint64_t seen = pfd.pd != nullptr ? PollSeq(pfd.pd) : 0;
        ssize_t r = SysWrite(pfd.Sysfd, p.data() + done, max);
        // errno is read at once, before any later call can change it.
        int errnum = r < 0 ? errno : 0;
        if (errnum == EINTR) continue;
        if (r > 0) done += static_cast<size_t>(r);
        // Checked before the error cases, so an empty p ends after its one call, and an error on
        // the last call is still reported.
        if (done == p.size()) {
          if (errnum != 0) err = ErrnoError(errnum);
          break;
        }
        // Without a registration EAGAIN falls through to the failure below.
        if (errnum == EAGAIN && pfd.pd != nullptr) {
          if (Error werr = PollWaitWrite(pfd.pd, seen)) {
            err = werr;
            break;
          }
          continue;
        }
        if (errnum != 0) {
          err = ErrnoError(errnum);
          break;
        }
        // A zero-byte write with bytes left would otherwise loop forever.
        if (r == 0) {
          err = ErrUnexpectedEOF();
          break;
        }
      }
      // On failure the count still holds the bytes written before it.
      n = static_cast<int64_t>(done);
    }
  }
  if (!err) return WriteResult{n, Error()};
  // The == works because ErrnoError(EPIPE) returns the one interned value every time.
  if (file_.stdoutOrErr && err == ErrnoError(EPIPE)) BrokenPipeExit();
  return WriteResult{n, Error(std::make_shared<PathError>("write", file_.name, err))};
}

WriteResult Write(File* f, std::string_view p) {
  if (f == nullptr) return WriteResult{0, ErrInvalid()};
  return f->Write(p);
}

std::unique_ptr<File> NewFile(int64_t fd, std::string name) {
  if (fd < 0) return nullptr;
  bool nonblocking_kind = false;
  // Numbers beyond int are not queried, so they stay of the blocking kind.
  if (fd <= INT_MAX) {
    int flags = fcntl(static_cast<int>(fd), F_GETFL);
    nonblocking_kind = flags != -1 && (flags & O_NONBLOCK) != 0;
  }
  std::unique_ptr<File> stream(new File);
  File::file* f = &stream->file_;
  f->pfd.Sysfd = fd;
  f->name = std::move(name);
  f->stdoutOrErr = fd == 1 || fd == 2;
  if (nonblocking_kind) {
    int ifd = static_cast<int>(fd);
    // A refusal (a regular file) leaves the stream unregistered: EAGAIN is then a failure.
    PollDesc* pd = nullptr;
    // pd is stored only when PollOpen reports no error.
    if (!PollOpen(ifd, &pd)) {
      MutexLock lock(&f->pfd.mu);
      f->pfd.pd = pd;
      int flags = fcntl(ifd, F_GETFL);
      f->nonblock = flags != -1 && fcntl(ifd, F_SETFL, flags | O_NONBLOCK) == 0;
    }
  }
  return stream;
}

void InitStreams() {
  // Forces the three shared errors to be made here rather than at a later first use.
  ErrInvalid();
  ErrClosed();
  ErrUnexpectedEOF();
  // Released, so no File destructor ever closes descriptors 0, 1 or 2.
  stdin_stream = NewFile(0, "/dev/stdin").release();
  stdout_stream = NewFile(1, "/dev/stdout").release();
  stderr_stream = NewFile(2, "/dev/stderr").release();
}

WriteSyscall SetWriteSyscallForTesting(WriteSyscall fn) {
  // The exchange hands back the previous hook, so a test can restore it.
  return g_write_for_testing.exchange(fn, std::memory_order_acq_rel);
}

}  // namespace stamp::log
