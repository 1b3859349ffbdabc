// Finding a member of a ZIP archive whose data is stored uncompressed.
//
// The archive is reached through a read-at function, so that a large archive on disk is read
// only where the lookup needs it: its end record, its central directory, and the one member.
// A member that is compressed or encrypted, larger than max_bytes, or that the archive's records
// do not hold together for, gives nothing, as does a damaged archive. The archive must end with
// its end record and the comment whose length that record gives: any byte after them refuses the
// archive. ZIP64 records are not read.
//
// Whatever sizes the archive's records claim, no read asks for more than 46 + 65,535 bytes (a
// directory record's fixed part and longest name) apart from the member's data (at most
// max_bytes), and the walk of the directory reads at most 1 MiB plus, for each record it passes,
// 46 bytes and the length of the name searched for. Thread-safe as far as the read-at function is.
#ifndef STAMP_LOG_ZONE_ZIP_H_
#define STAMP_LOG_ZONE_ZIP_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace stamp::log {

// Puts exactly n bytes of the archive, from offset on, into *out; false when it can't.
using ZipReadAt = std::function<bool(uint64_t offset, size_t n, std::string* out)>;

// The data of the first member named name in the archive of archive_size bytes.
std::optional<std::string> ZipStoredMember(uint64_t archive_size, const ZipReadAt& read_at,
                                           std::string_view name, size_t max_bytes);

// The same for an archive held in memory.
std::optional<std::string> ZipStoredMember(std::string_view archive, std::string_view name,
                                           size_t max_bytes);

}  // namespace stamp::log

#endif  // STAMP_LOG_ZONE_ZIP_H_
