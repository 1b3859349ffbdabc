// ZIP archives of any shape: the stored-member lookup must never crash or read outside the
// archive, and a member it returns must be no longer than asked and a stretch of the archive's
// own bytes (stored data is returned as it is).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/zone/zip.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "zip_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace stamp::log;
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  constexpr size_t kMax = 4096;
  for (std::string_view name : {"Europe/Berlin", "Asia/Tokyo", "UTC", ""}) {
    const std::optional<std::string> member = ZipStoredMember(archive, name, kMax);
    if (!member) continue;
    if (member->size() > kMax) Fail("member longer than allowed");
    if (archive.find(*member) == std::string_view::npos) Fail("member not from the archive");
  }
  return 0;
}
