#include "log/zone/zip.h"

#include <algorithm>

namespace stamp::log {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kMaxCommentBytes = 0xffff;
constexpr size_t kCentralBytes = 46;
constexpr size_t kMaxNameBytes = 0xffff;
constexpr size_t kLocalBytes = 30;

// The central directory is read in windows of this size, so that an ordinary directory (a zone
// archive's has some 600 short records, about 40 KiB) comes in one read, as a whole.
constexpr size_t kWindowBytes = size_t{64} << 10;
// The most the walk reads beyond the bytes it looks at. Once that is spent, it reads only each
// record's fixed part and name: a directory of large records (long extra fields and comments,
// up to 4 GiB in all) costs at most its 65,535 records' heads, not its whole size.
constexpr uint64_t kMaxReadAheadBytes = 1 << 20;

// Little-endian field of n bytes at offset; the caller has checked the bounds.
uint32_t Field(std::string_view s, size_t offset, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<uint8_t>(s[offset + i]);
  return v;
}

// The part of the central directory read last, refilled as the walk moves on.
class DirectoryWindow {
 public:
  // The directory is the bytes [begin, end) of the archive. Every refill reads at least min_read
  // bytes when the directory has them: a record's fixed part and a name as long as the one
  // searched for come in one read.
  DirectoryWindow(const ZipReadAt& read_at, uint64_t begin, uint64_t end, size_t min_read)
      : read_at_(read_at), start_(begin), end_(end), min_read_(min_read) {}

  // The n bytes at offset, read when the window does not hold them; nothing when they lie beyond
  // the directory or can't be read.
  // REQUIRES: n <= kCentralBytes + kMaxNameBytes.
  std::optional<std::string_view> Get(uint64_t offset, size_t n) {
    if (offset < start_ || offset > end_ || n > end_ - offset) return std::nullopt;
    if (offset - start_ + n > bytes_.size()) {
      const uint64_t left = end_ - offset;
      const size_t need = static_cast<size_t>(std::min<uint64_t>(std::max(n, min_read_), left));
      const size_t ahead = static_cast<size_t>(std::min<uint64_t>(
          {kWindowBytes - std::min(kWindowBytes, need), read_ahead_left_, left - need}));
      read_ahead_left_ -= ahead;
      start_ = offset;
      if (!read_at_(offset, need + ahead, &bytes_) || bytes_.size() != need + ahead) {
        bytes_.clear();
        return std::nullopt;
      }
    }
    return std::string_view(bytes_).substr(static_cast<size_t>(offset - start_), n);
  }

 private:
  const ZipReadAt& read_at_;
  uint64_t start_;  // the archive offset of bytes_[0]
  const uint64_t end_;
  const size_t min_read_;
  uint64_t read_ahead_left_ = kMaxReadAheadBytes;
  std::string bytes_;
};

}  // namespace

std::optional<std::string> ZipStoredMember(uint64_t archive_size, const ZipReadAt& read_at,
                                           std::string_view name, size_t max_bytes) {
  // No record's name is longer.
  if (archive_size < kEndBytes || name.size() > kMaxNameBytes) return std::nullopt;

  // The end record closes the archive, followed only by a comment of up to 65,535 bytes whose
  // length it gives.
  const size_t tail_size =
      static_cast<size_t>(std::min<uint64_t>(archive_size, kEndBytes + kMaxCommentBytes));
  const uint64_t tail_offset = archive_size - tail_size;
  std::string tail;
  if (!read_at(tail_offset, tail_size, &tail)) return std::nullopt;
  std::optional<size_t> found;
  for (size_t at = tail_size - kEndBytes + 1; at-- > 0;) {
    if (Field(tail, at, 4) == kEndSignature &&
        Field(tail, at + 20, 2) == tail_size - at - kEndBytes) {
      found = at;
      break;
    }
  }
  if (!found) return std::nullopt;
  const size_t end = *found;
  const uint64_t end_offset = tail_offset + end;
  const uint32_t entries = Field(tail, end + 10, 2);
  const uint64_t directory_size = Field(tail, end + 12, 4);
  const uint64_t directory_offset = Field(tail, end + 16, 4);
  if (directory_offset > end_offset || directory_size > end_offset - directory_offset) {
    return std::nullopt;
  }

  // At most 65,535 records, each looked at through its fixed part and, when its name is as long
  // as the one searched for, its name; extra fields and comments are skipped unread.
  DirectoryWindow dir(read_at, directory_offset, directory_offset + directory_size,
                      kCentralBytes + name.size());
  uint64_t pos = directory_offset;
  for (uint32_t i = 0; i < entries; ++i) {
    const std::optional<std::string_view> head = dir.Get(pos, kCentralBytes);
    if (!head || Field(*head, 0, 4) != kCentralSignature) return std::nullopt;
    const uint32_t flags = Field(*head, 8, 2);
    const uint32_t method = Field(*head, 10, 2);
    const uint32_t compressed_size = Field(*head, 20, 4);
    const uint32_t size = Field(*head, 24, 4);
    const size_t name_size = Field(*head, 28, 2);
    const size_t extra_size = Field(*head, 30, 2);
    const size_t comment_size = Field(*head, 32, 2);
    const uint64_t local_offset = Field(*head, 42, 4);
    const uint64_t record_size = kCentralBytes + name_size + extra_size + comment_size;
    if (directory_offset + directory_size - pos < record_size) return std::nullopt;
    if (name_size != name.size()) {
      pos += record_size;
      continue;
    }
    const std::optional<std::string_view> with_name = dir.Get(pos, kCentralBytes + name_size);
    if (!with_name) return std::nullopt;
    if (with_name->substr(kCentralBytes) != name) {
      pos += record_size;
      continue;
    }

    // Found. Only data stored as it is can be used: method 0, not encrypted (flag bit 0).
    if (method != 0 || (flags & 1) != 0 || compressed_size != size || size > max_bytes) {
      return std::nullopt;
    }
    std::string local;
    if (!read_at(local_offset, kLocalBytes, &local) || Field(local, 0, 4) != kLocalSignature) {
      return std::nullopt;
    }
    // The local record's name and extra field may differ in length from the central one's.
    const uint64_t data_offset =
        local_offset + kLocalBytes + Field(local, 26, 2) + Field(local, 28, 2);
    if (data_offset > archive_size || size > archive_size - data_offset) return std::nullopt;
    std::string data;
    if (!read_at(data_offset, size, &data)) return std::nullopt;
    return data;
  }
  return std::nullopt;
}

std::optional<std::string> ZipStoredMember(std::string_view archive, std::string_view name,
                                           size_t max_bytes) {
  const ZipReadAt read_at = [archive](uint64_t offset, size_t n, std::string* out) {
    if (offset > archive.size() || n > archive.size() - offset) return false;
    out->assign(archive.substr(offset, n));
    return true;
  };
  return ZipStoredMember(archive.size(), read_at, name, max_bytes);
}

}  // namespace stamp::log
