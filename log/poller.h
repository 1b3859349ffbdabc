// The process's readiness poller: lets a stream whose descriptor is non-blocking wait until the
// descriptor can take more bytes, instead of failing with EAGAIN.
//
// One epoll instance serves the whole process. It is made on the first registration, so a process
// without a non-blocking stream never makes it (made at start, it could take descriptor 0, 1 or 2
// while one of them is closed). Registrations are edge-triggered; one waiting thread at a time
// collects the kernel's events and hands them to the others. All functions are safe to call from
// any thread.
#ifndef STAMP_LOG_POLLER_H_
#define STAMP_LOG_POLLER_H_

#include <cstdint>

#include "log/base/error.h"

namespace stamp::log {

// One descriptor's registration. Opaque; owned by the poller between PollOpen and PollClose.
struct PollDesc;

// Registers fd for writability. On success *pd is the registration. The kernel refuses some kinds
// of descriptor (EPERM for a regular file); the error is returned and *pd is null.
Error PollOpen(int fd, PollDesc** pd);

// Ends the registration and frees pd. Does not close the descriptor.
// REQUIRES: no thread is in PollWaitWrite(pd, ...) or will call it.
void PollClose(PollDesc* pd);

// The count of writability events seen for pd so far. Read it before a write system call and
// hand it to PollWaitWrite after EAGAIN, so an event between the two is not missed.
uint64_t PollSeq(PollDesc* pd);

// Waits until pd has seen an event after `seen` (the descriptor became writable, or its reader
// went away). Returns an error only when the poller itself fails.
Error PollWaitWrite(PollDesc* pd, uint64_t seen);

}  // namespace stamp::log

#endif  // STAMP_LOG_POLLER_H_
