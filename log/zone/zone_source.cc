#include "log/zone/zone_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "log/zone/tzif.h"
#include "log/zone/zip.h"

namespace stamp::log {
namespace {

class Fd {
 public:
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer, and reading a
  // FIFO or terminal for data; either would hang the line that shows the first local time. On a
  // regular file the flag changes nothing. A terminal never becomes the controlling one.
  explicit Fd(const std::string& path) {
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The file's bytes, or nothing when it can't be read or is longer than the TZif reader accepts.
// It is read in 16 KiB pieces, so telling a file too long takes reading up to 16 KiB past that
// length.
std::optional<std::string> ReadZoneFile(const std::string& path) {
  Fd fd(path);
  if (fd.get() < 0) return std::nullopt;
  std::string bytes;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxTzifBytes) return std::nullopt;
  }
}

std::optional<std::string> ReadArchiveMember(const std::string& path, std::string_view name) {
  Fd fd(path);
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const ZipReadAt read_at = [&fd](uint64_t offset, size_t n, std::string* out) {
    out->resize(n);
    size_t done = 0;
    while (done < n) {
      const ssize_t got =
          ::pread(fd.get(), out->data() + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  };
  return ZipStoredMember(static_cast<uint64_t>(st.st_size), read_at, name, kMaxTzifBytes);
}

std::unique_ptr<const Zone> LoadFile(const std::string& path) {
  const std::optional<std::string> bytes = ReadZoneFile(path);
  return bytes ? ZoneFromTzif(*bytes) : nullptr;
}

std::unique_ptr<const Zone> LoadNamed(const std::string& name, const ZoneSources& sources) {
  for (const std::string& dir : sources.directories) {
    if (std::unique_ptr<const Zone> z = LoadFile(dir + name)) return z;
  }
  const std::optional<std::string> member = ReadArchiveMember(sources.archive, name);
  return member ? ZoneFromTzif(*member) : nullptr;
}

}  // namespace

ZoneSources DefaultZoneSources() {
  return ZoneSources{
      .localtime_file = "/etc/localtime",
      .directories = {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/"},
      // Read once, at the choice of the local zone; nothing in the process changes its
      // environment.
      .archive = ZoneArchivePath(std::getenv("STAMPROOT")),  // NOLINT(concurrency-mt-unsafe)
  };
}

std::string ZoneArchivePath(const char* stamproot) {
  const std::string root =
      stamproot != nullptr && *stamproot != '\0' ? stamproot : "/usr/local/lib/stamp";
  return root + "/lib/time/zoneinfo.zip";
}

std::unique_ptr<const Zone> LoadLocalZone(const char* tz, const ZoneSources& sources) {
  if (tz == nullptr) return LoadFile(sources.localtime_file);
  std::string_view value = tz;
  if (!value.empty() && value.front() == ':') value.remove_prefix(1);
  if (value.empty() || value == "UTC") return nullptr;
  if (value.front() == '/') return LoadFile(std::string(value));
  return LoadNamed(std::string(value), sources);
}

}  // namespace stamp::log
