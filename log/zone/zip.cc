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
constexpr size_t kLocalBytes = 30;

// Little-endian field of n bytes at offset; the caller has checked the bounds.
uint32_t Field(std::string_view s, size_t offset, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<uint8_t>(s[offset + i]);
  return v;
}

}  // namespace

std::optional<std::string> ZipStoredMember(uint64_t archive_size, const ZipReadAt& read_at,
                                           std::string_view name, size_t max_bytes) {
  if (archive_size < kEndBytes) return std::nullopt;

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
  const uint32_t directory_size = Field(tail, end + 12, 4);
  const uint64_t directory_offset = Field(tail, end + 16, 4);
  if (directory_offset > end_offset || directory_size > end_offset - directory_offset) {
    return std::nullopt;
  }

  std::string dir;
  if (!read_at(directory_offset, directory_size, &dir)) return std::nullopt;
  size_t pos = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (dir.size() - pos < kCentralBytes || Field(dir, pos, 4) != kCentralSignature) {
      return std::nullopt;
    }
    const uint32_t flags = Field(dir, pos + 8, 2);
    const uint32_t method = Field(dir, pos + 10, 2);
    const uint32_t compressed_size = Field(dir, pos + 20, 4);
    const uint32_t size = Field(dir, pos + 24, 4);
    const size_t name_size = Field(dir, pos + 28, 2);
    const size_t extra_size = Field(dir, pos + 30, 2);
    const size_t comment_size = Field(dir, pos + 32, 2);
    const uint64_t local_offset = Field(dir, pos + 42, 4);
    const size_t record_size = kCentralBytes + name_size + extra_size + comment_size;
    if (dir.size() - pos < record_size) return std::nullopt;
    if (std::string_view(dir).substr(pos + kCentralBytes, name_size) != name) {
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
