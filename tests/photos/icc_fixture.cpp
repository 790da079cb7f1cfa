/*
 * Builds ICC profile bytes for tests from big-endian writers. The tag builders produce each XYZ,
 * curv or para tag body, and make_icc_profile lays out a 128-byte header, the tag table and the
 * bodies. matrix_trc_tags gives three XYZ tags and one shared curve, ready for make_icc_profile.
 */
#include "photos/icc_fixture.h"

#include <cmath>

namespace velumora::test {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}
void put_s15(std::string& out, double v) { put32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)))); }

}  // namespace

std::string make_icc_profile(const std::vector<IccTag>& tags, const std::string& colour_space,
                             const std::string& connection) {
  std::string header(128, '\0');
  header.replace(12, 4, "mntr");
  // Each replace swaps four bytes for the whole argument, so four-character signatures keep the
  // header at 128 bytes.
  header.replace(16, 4, colour_space);
  header.replace(20, 4, connection);
  header.replace(36, 4, "acsp");
  std::string table;
  put32(table, static_cast<uint32_t>(tags.size()));
  std::string data;
  // Tag data follows the header, the 4-byte count and 12 table bytes per tag; with two tags it
  // starts at 128 + 4 + 24 = 156.
  const size_t data_start = 128 + 4 + 12 * tags.size();
  for (const IccTag& tag : tags) {
    table += tag.signature;
    // The offset is taken before this tag's bytes are appended, so it points at the tag's own
    // start. Padding each body to 4 bytes keeps every later offset a multiple of 4.
    put32(table, static_cast<uint32_t>(data_start + data.size()));
    put32(table, static_cast<uint32_t>(tag.bytes.size()));
    data += tag.bytes;
    while (data.size() % 4 != 0) data.push_back('\0');
  }
  std::string profile = header + table + data;
  std::string size;
  put32(size, static_cast<uint32_t>(profile.size()));
  // The size field at bytes 0 to 3 is filled last, since it counts header, table and data
  // together.
  profile.replace(0, 4, size);
  return profile;
}

std::string icc_xyz_tag(double x, double y, double z) {
  std::string out = "XYZ ";
  put32(out, 0);
  put_s15(out, x);
  put_s15(out, y);
  put_s15(out, z);
  return out;
}

std::string icc_gamma_tag(double gamma) {
  std::string out = "curv";
  put32(out, 0);
  put32(out, 1);
  // u8Fixed8 stores gamma times 256, rounded: 2.2 gives 563.
  put16(out, static_cast<uint16_t>(std::lround(gamma * 256.0)));
  return out;
}

std::string icc_table_tag(const std::vector<uint16_t>& values) {
  std::string out = "curv";
  put32(out, 0);
  put32(out, static_cast<uint32_t>(values.size()));
  for (const uint16_t v : values) put16(out, v);
  return out;
}

std::string icc_para_tag(uint16_t type, const std::vector<double>& params) {
  std::string out = "para";
  put32(out, 0);
  put16(out, type);
  put16(out, 0);
  for (const double p : params) put_s15(out, p);
  return out;
}

std::vector<IccTag> matrix_trc_tags(const std::array<std::array<double, 3>, 3>& m, const std::string& curve) {
  // Each XYZ tag takes one column of m, so m[*][0] is red.
  return {{"rXYZ", icc_xyz_tag(m[0][0], m[1][0], m[2][0])},
          {"gXYZ", icc_xyz_tag(m[0][1], m[1][1], m[2][1])},
          {"bXYZ", icc_xyz_tag(m[0][2], m[1][2], m[2][2])},
          {"rTRC", curve},
          {"gTRC", curve},
          {"bTRC", curve}};
}

}  // namespace velumora::test
