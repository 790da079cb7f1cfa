// ICC profiles built byte by byte for the colour tests: a 128-byte header,
// the tag table and the tags, each tag padded to 4 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velumora::test {

struct IccTag {
  std::string signature;
  std::string bytes;
};

// The profile: header with the data colour space and connection space.
std::string make_icc_profile(const std::vector<IccTag>& tags, const std::string& colour_space = "RGB ",
                             const std::string& connection = "XYZ ");

std::string icc_xyz_tag(double x, double y, double z);
std::string icc_gamma_tag(double gamma);  // curv with one u8Fixed8 entry
std::string icc_table_tag(const std::vector<uint16_t>& values);
std::string icc_para_tag(uint16_t type, const std::vector<double>& params);

// rXYZ, gXYZ, bXYZ from the columns of `matrix` and the same curve tag for
// all three channels.
std::vector<IccTag> matrix_trc_tags(const std::array<std::array<double, 3>, 3>& matrix, const std::string& curve);

}  // namespace velumora::test
