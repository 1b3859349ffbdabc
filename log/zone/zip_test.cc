#include "log/zone/zip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/zone/zone_testing.h"

namespace stamp::log {
namespace {

using test::MakeZip;
using test::ZipMember;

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

// The most any read of the archive's records may ask for: a directory record's fixed part and
// the longest name.
constexpr size_t kLargestRead = 46 + 65535;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// An archive of up to 4 GiB that exists only as a function of the offset. Its read-at fails the
// test on any request larger than kLargestRead and counts the bytes asked for.
class HugeArchive {
 public:
  HugeArchive(uint64_t size, std::function<char(uint64_t)> byte_at)
      : size_(size), byte_at_(std::move(byte_at)) {}

  std::optional<std::string> Find(std::string_view name) {
    const ZipReadAt read_at = [this](uint64_t offset, size_t n, std::string* out) {
      if (n > kLargestRead) {
        ADD_FAILURE() << "read of " << n << " bytes at " << offset;
        return false;
      }
      if (offset > size_ || n > size_ - offset) return false;
      bytes_read_ += n;
      out->resize(n);
      for (size_t i = 0; i < n; ++i) (*out)[i] = byte_at_(offset + i);
      return true;
    };
    return ZipStoredMember(size_, read_at, name, kMax);
  }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  const uint64_t size_;
  const std::function<char(uint64_t)> byte_at_;
  uint64_t bytes_read_ = 0;
};

// The end record of an archive whose directory of `entries` records, `size` bytes, starts at
// `offset`.
std::string EndRecord(uint32_t entries, uint32_t size, uint32_t offset) {
  std::string end;
  test::PutLittleEndian(&end, 0x06054b50, 4);
  test::PutLittleEndian(&end, 0, 4);  // disks
  test::PutLittleEndian(&end, entries, 2);
  test::PutLittleEndian(&end, entries, 2);
  test::PutLittleEndian(&end, size, 4);
  test::PutLittleEndian(&end, offset, 4);
  test::PutLittleEndian(&end, 0, 2);  // comment
  return end;
}

TEST(ZipTest, DirectoryClaimingFourGiBOfZerosIsReadInSmallPieces) {
  // A sparse file of 4 GiB whose end record claims all of it but itself as the directory.
  const std::string end = EndRecord(0xffff, kFourGiB - 22, 0);
  HugeArchive zip(kFourGiB, [&end](uint64_t offset) {
    return offset < kFourGiB - 22 ? '\0' : end[offset - (kFourGiB - 22)];
  });
  EXPECT_FALSE(zip.Find("Europe/Berlin").has_value());
  // The end record's search, then one window of the directory, whose first record is not one.
  EXPECT_LE(zip.bytes_read(), 2 * kLargestRead);
}

TEST(ZipTest, DirectoryOfManyRecordsIsWalkedWithBoundedReads) {
  // 65,535 records, the most an end record can count, the wanted member's last. Every record's
  // name is as long as the wanted one, so each must be read and compared.
  const std::string name = "Zone/Last";
  const std::string full = MakeZip({{name, "zone data"}});
  const size_t local_size = 30 + name.size() + 9;
  const size_t head_size = 46 + name.size();
  const std::string local = full.substr(0, local_size);
  const std::string last = full.substr(local_size, head_size);
  constexpr uint32_t kEntries = 0xffff;
  struct Case {
    const char* what;
    uint32_t comment_size;
  };
  const Case cases[] = {
      {"records of 55 bytes, 3.4 MiB in all", 0},
      {"records of 65,535 bytes with long comments, nearly 4 GiB in all",
       static_cast<uint32_t>(65535 - head_size)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string filler = last;
    filler.replace(46, name.size(), "Zone/Fill");
    filler[32] = static_cast<char>(c.comment_size & 0xff);
    filler[33] = static_cast<char>(c.comment_size >> 8);
    const uint64_t record_size = head_size + c.comment_size;
    const uint64_t dir_size = kEntries * record_size;
    ASSERT_LT(local_size + dir_size + 22, kFourGiB);
    const std::string end =
        EndRecord(kEntries, static_cast<uint32_t>(dir_size), static_cast<uint32_t>(local_size));
    HugeArchive zip(local_size + dir_size + 22, [&](uint64_t offset) {
      if (offset < local_size) return local[offset];
      if (offset >= local_size + dir_size) return end[offset - local_size - dir_size];
      const uint64_t record = (offset - local_size) / record_size;
      const uint64_t at = (offset - local_size) % record_size;
      if (at >= head_size) return 'c';  // the comment
      return record == kEntries - 1 ? last[at] : filler[at];
    });
    const std::optional<std::string> got = zip.Find(name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "zone data");
    // The end record's search, 1 MiB of read-ahead, each record's fixed part and name, and the
    // member.
    EXPECT_LE(zip.bytes_read(), (22 + 65535) + (1 << 20) + kEntries * head_size + local_size);
  }
}

}  // namespace
}  // namespace stamp::log
