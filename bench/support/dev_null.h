// /dev/null opened for writing, the sink of the benchmarks that time a write and what stands over
// it. Aborts the process, after saying why, when /dev/null cannot be opened.
#ifndef STAMP_BENCH_SUPPORT_DEV_NULL_H_
#define STAMP_BENCH_SUPPORT_DEV_NULL_H_

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

namespace stamp::bench {

inline int OpenDevNull() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open /dev/null");
    std::abort();
  }
  return fd;
}

}  // namespace stamp::bench

#endif  // STAMP_BENCH_SUPPORT_DEV_NULL_H_
