// The build identification: fixed when the executable is linked, read only by the entry.
// Each value is an opaque sequence of bytes; nothing checks it against its usual form.
#ifndef STAMP_MAIN_BUILD_INFO_H_
#define STAMP_MAIN_BUILD_INFO_H_

#include <string_view>

namespace stamp {

extern const std::string_view Version;        // the project version, e.g. "0.0.1"
extern const std::string_view GitCommitHash;  // 40 lowercase hex digits, or "unknown"
extern const std::string_view BuildDateTime;  // UTC, YYYYMMDDTHHMMSSZ

}  // namespace stamp

#endif  // STAMP_MAIN_BUILD_INFO_H_
