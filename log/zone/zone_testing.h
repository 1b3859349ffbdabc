// Test helpers: TZif zone data and ZIP archives built byte by byte, so that tests show the
// fixtures they use instead of committing opaque files.
#ifndef STAMP_LOG_ZONE_ZONE_TESTING_H_
#define STAMP_LOG_ZONE_ZONE_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace stamp::test {

inline void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

inline void PutLittleEndian(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

struct TzifSpec {
  char version = '2';  // 0 for version 1
  std::vector<int64_t> times;
  std::vector<uint8_t> types;
  std::vector<int32_t> offsets;  // one local time type each
  std::vector<int64_t> leaps;    // leap-second record instants, skipped by readers of UTC
  std::string footer;            // version 2 and later
  bool footer_framed = true;     // write the footer between two newlines
  // For version 2 and later, the 32-bit block holds one type with this offset, to tell whether
  // a reader used the 64-bit block.
  int32_t decoy_offset = 12345;
};

// One header and data block, time values of time_size bytes.
inline std::string TzifBlock(char version, const std::vector<int64_t>& times,
                             const std::vector<uint8_t>& types, const std::vector<int32_t>& offsets,
                             const std::vector<int64_t>& leaps, int time_size) {
  std::string out = "TZif";
  out.push_back(version);
  out.append(15, '\0');
  PutBigEndian(&out, offsets.size(), 4);  // isutcnt
  PutBigEndian(&out, offsets.size(), 4);  // isstdcnt
  PutBigEndian(&out, leaps.size(), 4);
  PutBigEndian(&out, times.size(), 4);
  PutBigEndian(&out, offsets.size(), 4);
  PutBigEndian(&out, 4, 4);  // charcnt: "ZZZ\0"
  for (int64_t t : times) PutBigEndian(&out, static_cast<uint64_t>(t), time_size);
  for (uint8_t t : types) out.push_back(static_cast<char>(t));
  for (int32_t o : offsets) {
    PutBigEndian(&out, static_cast<uint32_t>(o), 4);
    out.push_back(0);  // isdst
    out.push_back(0);  // designation index
  }
  out.append("ZZZ", 4);
  for (size_t i = 0; i < leaps.size(); ++i) {
    PutBigEndian(&out, static_cast<uint64_t>(leaps[i]), time_size);
    PutBigEndian(&out, i + 1, 4);
  }
  out.append(offsets.size(), '\0');  // isstd
  out.append(offsets.size(), '\0');  // isut
  return out;
}

inline std::string MakeTzif(const TzifSpec& s) {
  if (s.version == 0) return TzifBlock(0, s.times, s.types, s.offsets, s.leaps, 4);
  std::string out = TzifBlock(s.version, {}, {}, {s.decoy_offset}, {}, 4);
  out += TzifBlock(s.version, s.times, s.types, s.offsets, s.leaps, 8);
  if (s.footer_framed) {
    out += "\n" + s.footer + "\n";
  } else {
    out += s.footer;
  }
  return out;
}

struct ZipMember {
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0: stored; 8: deflated (the data is taken as already compressed)
};

// A ZIP archive of the members, in order, with an optional archive comment.
inline std::string MakeZip(const std::vector<ZipMember>& members, const std::string& comment = "") {
  std::string out;
  std::string dir;
  for (const ZipMember& m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    PutLittleEndian(&out, 0x04034b50, 4);
    PutLittleEndian(&out, 20, 2);        // version needed
    PutLittleEndian(&out, 0, 2);         // flags
    PutLittleEndian(&out, m.method, 2);  // method
    PutLittleEndian(&out, 0, 4);         // time, date
    PutLittleEndian(&out, 0, 4);         // crc-32 (not checked by readers of stored zone data)
    PutLittleEndian(&out, m.data.size(), 4);
    PutLittleEndian(&out, m.data.size(), 4);
    PutLittleEndian(&out, m.name.size(), 2);
    PutLittleEndian(&out, 0, 2);  // extra
    out += m.name;
    out += m.data;

    PutLittleEndian(&dir, 0x02014b50, 4);
    PutLittleEndian(&dir, 20, 2);  // version made by
    PutLittleEndian(&dir, 20, 2);  // version needed
    PutLittleEndian(&dir, 0, 2);   // flags
    PutLittleEndian(&dir, m.method, 2);
    PutLittleEndian(&dir, 0, 4);  // time, date
    PutLittleEndian(&dir, 0, 4);  // crc-32
    PutLittleEndian(&dir, m.data.size(), 4);
    PutLittleEndian(&dir, m.data.size(), 4);
    PutLittleEndian(&dir, m.name.size(), 2);
    PutLittleEndian(&dir, 0, 2);  // extra
    PutLittleEndian(&dir, 0, 2);  // comment
    PutLittleEndian(&dir, 0, 2);  // disk
    PutLittleEndian(&dir, 0, 2);  // internal attributes
    PutLittleEndian(&dir, 0, 4);  // external attributes
    PutLittleEndian(&dir, offset, 4);
    dir += m.name;
  }
  const uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  PutLittleEndian(&out, 0x06054b50, 4);
  PutLittleEndian(&out, 0, 2);  // this disk
  PutLittleEndian(&out, 0, 2);  // disk with the directory
  PutLittleEndian(&out, members.size(), 2);
  PutLittleEndian(&out, members.size(), 2);
  PutLittleEndian(&out, dir.size(), 4);
  PutLittleEndian(&out, dir_offset, 4);
  PutLittleEndian(&out, comment.size(), 2);
  out += comment;
  return out;
}

}  // namespace stamp::test

#endif  // STAMP_LOG_ZONE_ZONE_TESTING_H_
