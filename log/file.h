// Streams over descriptors, and the process's three standard streams.
//
// A File is an unbuffered Writer over one descriptor: each Write hands its bytes to the descriptor
// with the write system call before it returns. Write is safe to call from several threads at
// once; a Write holds the stream's write lock for its whole duration, so writes through one File
// never interleave. A Write on descriptor 1 or 2 that finds the reading end of a pipe closed does
// not return: the process ends by SIGPIPE (see log/sigpipe.h).
#ifndef STAMP_LOG_FILE_H_
#define STAMP_LOG_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "log/base/error.h"
#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"
#include "log/writer.h"

namespace stamp::log {

struct PollDesc;

// Shared error values: each is made once and returned each time, so callers compare with ==.
const Error& ErrInvalid();        // "invalid argument"
const Error& ErrClosed();         // "file already closed"
const Error& ErrUnexpectedEOF();  // "unexpected EOF"

// A failed operation on a named file: "<Op> <Path>: <Err's text>". Each failure makes a new one.
class PathError final : public ErrorRep {
 public:
  PathError(std::string op, std::string path, Error err)
      : Op(std::move(op)), Path(std::move(path)), Err(std::move(err)) {}
  std::string Text() const override;
  Error Unwrap() const override { return Err; }

  const std::string Op;
  const std::string Path;
  const Error Err;
};

class File final : public Writer {
 public:
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // The stream's clean-up: closes its descriptor. The standard streams are never destroyed.
  ~File() override;

  // Writes all of p, in system calls of at most 2^30 bytes; EINTR is retried, and EAGAIN is
  // waited out when the descriptor was non-blocking at creation (otherwise it is a failure).
  // On failure the count is what was written before it and the error is a PathError whose Err is
  // the error number (ErrnoError), ErrClosed() or ErrUnexpectedEOF(). An empty p still makes one
  // write system call. A successful Write allocates nothing.
  WriteResult Write(std::string_view p) override;

  // Closes the stream as its clean-up would, leaving the object in place.
  void CloseForTesting();

 private:
  // The inner record, kept inside the File: one allocation makes a stream.
  struct file {
    // The descriptor record.
    struct Pfd {
      // Constant after NewFile.
      int64_t Sysfd = -1;
      bool IsStream = true;  // limits each write system call to 2^30 bytes

      // The write lock. A caller holding another lock takes that one first (the standard
      // logger's mu before standard error's write lock), never the reverse; the poller's lock
      // (log/poller.cc) may be taken while it is held.
      Mutex mu;
      bool closed STAMP_GUARDED_BY(mu) = false;
      PollDesc* pd STAMP_GUARDED_BY(mu) = nullptr;  // the poller registration; null when none
    };

    // Marks the stream closed, ends its registration and closes its descriptor; later calls do
    // nothing. Takes the write lock, so it waits for a Write in progress.
    void Close();

    Pfd pfd;
    // Constant after NewFile.
    std::string name;
    bool nonblock = false;     // registered and put in non-blocking mode at creation
    bool stdoutOrErr = false;  // descriptor 1 or 2: EPIPE takes the broken-pipe path
  };

  friend std::unique_ptr<File> NewFile(int64_t fd, std::string name);
  File() = default;

  file file_;
};

// A stream over descriptor fd, or null when fd is negative. name is used only in error texts.
// Reads the descriptor's status flags once; a descriptor that is non-blocking then is registered
// with the readiness poller (log/poller.h), unless the kernel refuses it (a regular file). Writes
// on descriptor 1 or 2 take the broken-pipe path, whatever the name. The File owns fd.
std::unique_ptr<File> NewFile(int64_t fd, std::string name);

// f->Write(p), except that a null f gives the count 0 and ErrInvalid(), unwrapped.
WriteResult Write(File* f, std::string_view p);

// The standard streams over descriptors 0, 1 and 2 ("/dev/stdin", "/dev/stdout", "/dev/stderr").
// Null until InitStreams has run; never destroyed afterwards.
extern File* stdin_stream;
extern File* stdout_stream;
extern File* stderr_stream;

// Start-up action: makes the shared error values and the three standard streams, in that order.
void InitStreams();

// Replaces the write system call under every File (same contract as write(2), errno included);
// null restores the real one. Returns the previous replacement, or null.
using WriteSyscall = ssize_t (*)(int fd, const void* buf, size_t count);
WriteSyscall SetWriteSyscallForTesting(WriteSyscall fn);

}  // namespace stamp::log

#endif  // STAMP_LOG_FILE_H_
