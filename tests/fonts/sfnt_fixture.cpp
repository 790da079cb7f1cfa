/*
 * Rewrites sfnt font bytes for tests. tables_of splits a single-face font into tagged table copies
 * by walking the table records after the 12-byte offset table. with_name_table swaps the 'name'
 * table's bytes for a newly built format 0 table, and make_sfnt lays the tables out again with new
 * records and 4-byte padding. make_collection instead joins whole faces behind a 'ttcf' header and
 * shifts each face's table offsets by where that face lands. All values are big-endian, and
 * truncated or out-of-range reads throw std::runtime_error.
 */
#include "sfnt_fixture.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velumora::test {
namespace {

// OpenType font file: offset table, then 16-byte table records.
constexpr size_t kOffsetTableSize = 12;
constexpr size_t kTableRecordSize = 16;

uint32_t read_u32(const std::string& s, size_t at) {
  // The test is at + 4 > size, so an input shorter than 4 bytes cannot wrap an unsigned
  // subtraction. Casting to uint8_t before the shift keeps a negative char from filling the high
  // bits with ones.
  if (at + 4 > s.size()) throw std::runtime_error("font too short");
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}
uint16_t read_u16(const std::string& s, size_t at) {
  if (at + 2 > s.size()) throw std::runtime_error("font too short");
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// Takes uint32_t so callers can pass sizes directly; the char casts keep only the low 16 bits, so
// 0x12345 writes 0x23 0x45.
void put_u16(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
void put_u32(std::string& out, uint32_t v) {
  put_u16(out, v >> 16);
  put_u16(out, v & 0xFFFF);
}
void set_u32(std::string& out, size_t at, uint32_t v) {
  std::string bytes;
  put_u32(bytes, v);
  out.replace(at, 4, bytes);
}
// Pads to a multiple of four: size 13 appends (4 - 13 % 4) % 4 = 3 bytes, and size 16 appends (4 -
// 0) % 4 = 0.
void pad4(std::string& out) { out.append((4 - out.size() % 4) % 4, '\0'); }

struct Table {
  uint32_t tag;
  std::string data;
};

std::vector<Table> tables_of(const std::string& font) {
  std::vector<Table> tables;
  const uint16_t count = read_u16(font, 4);
  for (size_t i = 0; i < count; ++i) {
    // Record i starts at 12 + 16 * i, e.g. 28 for i = 1, with its tag at +0, its offset at +8 and
    // its length at +12.
    const size_t record = kOffsetTableSize + i * kTableRecordSize;
    const uint32_t offset = read_u32(font, record + 8);
    const uint32_t length = read_u32(font, record + 12);
    // Widening to size_t before adding keeps offset + length from wrapping in 32 bits.
    if (size_t{offset} + length > font.size()) throw std::runtime_error("table outside the font");
    tables.push_back(Table{read_u32(font, record), font.substr(offset, length)});
  }
  return tables;
}

// OpenType 'name' table, format 0.
std::string make_name_table(const std::vector<fonts::NameRecord>& records) {
  std::string head, storage;
  put_u16(head, 0);
  put_u16(head, static_cast<uint32_t>(records.size()));
  // The storage area follows the 6-byte header and 12 bytes per record, e.g. at 30 for two
  // records; each record's offset below is relative to that area.
  put_u16(head, static_cast<uint32_t>(6 + 12 * records.size()));
  for (const fonts::NameRecord& r : records) {
    for (const uint16_t v : {r.platform_id, r.encoding_id, r.language_id, r.name_id}) put_u16(head, v);
    put_u16(head, static_cast<uint32_t>(r.bytes.size()));
    put_u16(head, static_cast<uint32_t>(storage.size()));
    storage += r.bytes;
  }
  return head + storage;
}

// Checksums are left zero: the font readers under test do not check them.
std::string make_sfnt(const std::string& original, const std::vector<Table>& tables) {
  // Keeps the original offset table, including numTables and the search fields, which stay correct
  // because the table count does not change.
  std::string out = original.substr(0, kOffsetTableSize);
  std::string data;
  // Table data starts after all the records; each offset adds the padded bytes already placed, so
  // every table begins on a 4-byte boundary.
  size_t offset = kOffsetTableSize + tables.size() * kTableRecordSize;
  for (const Table& t : tables) {
    put_u32(out, t.tag);
    put_u32(out, 0);
    put_u32(out, static_cast<uint32_t>(offset + data.size()));
    put_u32(out, static_cast<uint32_t>(t.data.size()));
    data += t.data;
    pad4(data);
  }
  return out + data;
}

}  // namespace

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string utf16be_of_ascii(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

std::string with_name_table(const std::string& font, const std::vector<fonts::NameRecord>& records) {
  constexpr uint32_t kNameTag = 0x6E616D65;  // 'name'
  std::vector<Table> tables = tables_of(font);
  for (Table& t : tables) {
    // A font without a 'name' table comes back laid out again, with no name table added.
    if (t.tag == kNameTag) t.data = make_name_table(records);
  }
  return make_sfnt(font, tables);
}

// TrueType collection header 1.0: 'ttcf', version, count, then one offset
// per face; each face's table offsets count from the start of the file.
std::string make_collection(const std::vector<std::string>& fonts) {
  std::string out = "ttcf";
  put_u32(out, 0x00010000);
  put_u32(out, static_cast<uint32_t>(fonts.size()));
  // The offset slots are zero-filled now and set once each face's position is known; for two faces
  // they occupy bytes 12..19, and the first face starts at 20.
  const size_t offsets_at = out.size();
  out.append(4 * fonts.size(), '\0');
  for (size_t i = 0; i < fonts.size(); ++i) {
    pad4(out);
    const size_t base = out.size();
    set_u32(out, offsets_at + 4 * i, static_cast<uint32_t>(base));
    std::string face = fonts[i];
    const uint16_t count = read_u16(face, 4);
    for (size_t t = 0; t < count; ++t) {
      const size_t at = kOffsetTableSize + t * kTableRecordSize + 8;
      // Adds base to each record's offset, since collection table offsets count from the start of
      // the file.
      set_u32(face, at, static_cast<uint32_t>(read_u32(face, at) + base));
    }
    out += face;
  }
  return out;
}

}  // namespace velumora::test
