#include "log/zone/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/zone/zone_testing.h"

namespace stamp::log {
namespace {

using testing::MakeZip;
using testing::ZipMember;

constexpr size_t kMax = 1 << 20;

std::vector<ZipMember> Members() {
  return {
      {"Europe/Berlin", "berlin bytes"},
      {"Europe/Berlin2", "not berlin"},
      {"Asia/Tokyo", std::string("tokyo\0bytes", 11)},
      {"Empty", ""},
  };
}

TEST(ZipTest, FindsStoredMembersByExactName) {
  const std::vector<ZipMember> members = Members();
  for (const std::string& comment :
       {std::string(), std::string("an archive comment"), std::string(65535, 'c')}) {
    SCOPED_TRACE(comment.size());
    const std::string zip = MakeZip(members, comment);
    for (const ZipMember& m : members) {
      SCOPED_TRACE(m.name);
      const std::optional<std::string> got = ZipStoredMember(zip, m.name, kMax);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, m.data);
    }
    for (const char* missing : {"Europe/Berli", "Europe/Berlin/", "europe/berlin", "", "Asia"}) {
      SCOPED_TRACE(missing);
      EXPECT_FALSE(ZipStoredMember(zip, missing, kMax).has_value());
    }
  }
}

TEST(ZipTest, RefusesCompressedEncryptedAndOversizedMembers) {
  const std::string zip = MakeZip({
      {"Deflated", "xx", 8},
      {"Deflated", "a stored copy after it"},
      {"Big", std::string(101, 'b')},
      {"Exact", std::string(100, 'e')},
  });
  // The first member of a name decides.
  EXPECT_FALSE(ZipStoredMember(zip, "Deflated", 100).has_value());
  EXPECT_FALSE(ZipStoredMember(zip, "Big", 100).has_value());
  EXPECT_TRUE(ZipStoredMember(zip, "Exact", 100).has_value());

  // Flag bit 0 in the central record: encrypted.
  std::string encrypted = MakeZip({{"Secret", "data"}});
  const size_t central = encrypted.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  encrypted[central + 8] = 1;
  EXPECT_FALSE(ZipStoredMember(encrypted, "Secret", kMax).has_value());
}

TEST(ZipTest, LocalRecordMayHaveItsOwnExtraField) {
  // Rebuild the archive with 5 bytes of extra field in the local record only.
  const std::string plain = MakeZip({{"Zone", "zone data"}});
  std::string zip = plain.substr(0, 30 + 4) + "EXTRA" + plain.substr(30 + 4);
  zip[28] = 5;
  const size_t central = zip.find("PK\x01\x02");
  const size_t end = zip.find("PK\x05\x06");
  ASSERT_NE(central, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  zip[end + 16] = static_cast<char>(central);  // the directory moved by 5 bytes
  const std::optional<std::string> got = ZipStoredMember(zip, "Zone", kMax);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "zone data");
}

TEST(ZipTest, DamagedArchivesGiveNothing) {
  const std::string zip = MakeZip(Members());
  // Any truncation loses the end record (or moves it away from the real end).
  for (size_t n = 0; n < zip.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ZipStoredMember(zip.substr(0, n), "Asia/Tokyo", kMax).has_value());
  }
  const size_t end = zip.find("PK\x05\x06");
  const size_t central = zip.find("PK\x01\x02");
  struct Case {
    const char* what;
    size_t at;
    char value;
    const char* name = "Europe/Berlin";
  };
  const std::vector<Case> cases = {
      {"end signature", end, 'X'},
      {"directory offset beyond the end record", end + 19, 0x10},
      {"directory size beyond the end record", end + 15, 0x10},
      {"more entries than the directory holds", end + 10, 9, "Missing"},
      {"central signature", central, 'X'},
      {"local signature", 0, 'X'},
      {"member size beyond the archive", central + 27, 0x10},
      {"comment length not matching the archive's end", end + 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = zip;
    bad[c.at] = c.value;
    EXPECT_FALSE(ZipStoredMember(bad, c.name, kMax).has_value());
  }
  EXPECT_FALSE(ZipStoredMember("", "Europe/Berlin", kMax).has_value());
}

TEST(ZipTest, FailedReadsGiveNothing) {
  const std::string zip = MakeZip(Members());
  // A read that fails at the n-th call, for each call the lookup makes.
  for (int fail_at = 0; fail_at < 4; ++fail_at) {
    SCOPED_TRACE(fail_at);
    int calls = 0;
    const ZipReadAt read_at = [&](uint64_t offset, size_t n, std::string* out) {
      if (calls++ == fail_at) return false;
      out->assign(zip.substr(offset, n));
      return true;
    };
    EXPECT_FALSE(ZipStoredMember(zip.size(), read_at, "Asia/Tokyo", kMax).has_value());
  }
}

}  // namespace
}  // namespace stamp::log
