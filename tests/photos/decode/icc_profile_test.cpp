/*
 * These tests check ICC profile reading for matrix-and-curve RGB profiles. parse_icc_profile is
 * run on installed profile files and on profiles built by the fixture. Other tests cover
 * find_icc_tag's limits on the tag table, parse_trc_tag's curve forms, and eval_curve's value for
 * each curve form. The built profiles start from one matrix and gamma-curve tag set, and each case
 * changes a single tag or header field, so every refusal has one cause.
 */
#include "photos/decode/icc_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "photos/decode/color.h"
#include "photos/icc_fixture.h"
#include "photos/jpeg_fixture.h"

namespace velumora::photos::decode {
namespace {

// Presents the string's bytes as the unsigned span the parsers take, without copying.
std::span<const uint8_t> view(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// An arbitrary matrix for building profiles; the tests only need it to survive parsing.
const Matrix3 kSomeMatrix = {{{0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}}};

TEST(ParseIccProfile, ReadsTheProfilesOfThisMachine) {
  struct Case {
    const char* path;
    double red_x;  // rXYZ's X, to 4 places
  };
  const Case cases[] = {
      {"/usr/share/color/argyll/ref/sRGB.icm", 0.4361},
      {"/usr/share/color/argyll/ref/DisplayP3.icm", 0.5151},
      {"/usr/share/color/icc/colord/AdobeRGB1998.icc", 0.6097},
      {"/usr/share/color/icc/colord/sRGB.icc", 0.4359},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string bytes = test::read_file_bytes(c.path);
    const auto profile = parse_icc_profile(view(bytes));
    ASSERT_TRUE(profile);
    // matrix[0][0] is the red column's X read from rXYZ, and the middle row of Y values sums to
    // about 1.
    EXPECT_NEAR(profile->matrix[0][0], c.red_x, 0.0002);
    EXPECT_NEAR(profile->matrix[1][0] + profile->matrix[1][1] + profile->matrix[1][2], 1.0, 0.001);
  }
}

TEST(ParseIccProfile, RefusesWhatItCannotUse) {
  const std::string gamma = test::icc_gamma_tag(2.2);
  auto tags = test::matrix_trc_tags(kSomeMatrix, gamma);
  // with puts the extra tags ahead of the matrix and curve tags, and without drops every tag of
  // one signature.
  auto with = [&](std::vector<test::IccTag> extra) {
    auto all = extra;
    all.insert(all.end(), tags.begin(), tags.end());
    return all;
  };
  auto without = [&](const std::string& signature) {
    std::vector<test::IccTag> kept;
    for (const auto& t : tags) {
      if (t.signature != signature) kept.push_back(t);
    }
    return kept;
  };
  std::string wrong_magic = test::make_icc_profile(tags);
  // Offset 36 holds the header's acsp signature, so overwriting one of its bytes breaks it.
  wrong_magic[36] = 'x';
  auto bad_trc = tags;
  bad_trc[4].bytes = "sf32" + std::string(20, '\0');
  auto short_xyz = tags;
  short_xyz[0].bytes.resize(19);
  auto para3_short = tags;
  // A type 3 para tag needs five parameters. Twelve header bytes plus five times four gives 32
  // bytes, while four parameters give only 28.
  para3_short[3].bytes = test::icc_para_tag(3, {2.4, 1, 0, 0});  // 28 bytes: d is missing
  auto para3 = tags;
  para3[3].bytes = test::icc_para_tag(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  auto para5 = tags;
  para5[3].bytes = test::icc_para_tag(5, {2.4, 1, 0, 0, 0, 0, 0});

  struct Case {
    const char* name;
    std::string profile;
    bool accepted;
  };
  // Lookup-table tags A2B0 or A2B1 cause refusal even beside usable matrix and curves. So do grey
  // or CMYK data, a Lab connection space, a missing tag, an unknown curve type, an XYZ tag under
  // 20 bytes, para type 5, and data shorter than 132 bytes.
  const Case cases[] = {
      {"matrix and curves", test::make_icc_profile(tags), true},
      {"an A2B0 tag", test::make_icc_profile(with({{"A2B0", "mft2" + std::string(60, '\0')}})), false},
      {"an A2B1 tag", test::make_icc_profile(with({{"A2B1", "mft2" + std::string(60, '\0')}})), false},
      {"a grey profile", test::make_icc_profile(tags, "GRAY"), false},
      {"a CMYK profile", test::make_icc_profile(tags, "CMYK"), false},
      {"a Lab connection space", test::make_icc_profile(tags, "RGB ", "Lab "), false},
      {"no acsp", wrong_magic, false},
      {"no bTRC", test::make_icc_profile(without("bTRC")), false},
      {"no gXYZ", test::make_icc_profile(without("gXYZ")), false},
      {"unknown curve type", test::make_icc_profile(bad_trc), false},
      {"XYZ tag of 19 bytes", test::make_icc_profile(short_xyz), false},
      {"para type 3 of 28 bytes", test::make_icc_profile(para3_short), false},
      {"para type 3 of 32 bytes", test::make_icc_profile(para3), true},
      {"para type 5", test::make_icc_profile(para5), false},
      {"header only", std::string(131, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_icc_profile(view(c.profile)).has_value(), c.accepted);
  }
}

// Only the first 200 table entries are searched: the tag at index 199 is found, the one at index
// 200 is not.
TEST(FindIccTag, ExaminesAtMost200EntriesAndOnlyTheFirstMatch) {
  std::vector<test::IccTag> tags(1000, test::IccTag{"zzzz", "abcd"});
  tags[199] = {"here", "early"};
  tags[200] = {"late", "after"};
  const std::string profile = test::make_icc_profile(tags);
  const auto early = find_icc_tag(view(profile), "here");
  ASSERT_TRUE(early);
  EXPECT_EQ(std::string(early->begin(), early->end()), "early");
  EXPECT_FALSE(find_icc_tag(view(profile), "late"));

  // A first entry that points outside the profile decides: none, though a
  // later entry with the signature is sound.
  std::string broken = test::make_icc_profile({{"twin", "aaaa"}, {"twin", "bbbb"}});
  // Table entries start at byte 132, each holding signature, offset and size. Byte 8 of the first
  // entry is the top byte of its size, so 0x7F makes that entry run past the profile's end.
  broken[132 + 8] = '\x7F';  // size of the first entry
  EXPECT_FALSE(find_icc_tag(view(broken), "twin"));
  // An entry cut off by the end of the profile.
  std::string cut = test::make_icc_profile({{"only", "aaaa"}});
  // Six bytes leave the first entry without its full offset and size.
  cut.resize(132 + 6);
  EXPECT_FALSE(find_icc_tag(view(cut), "only"));
}

TEST(ParseTrcTag, ReadsEachCurveForm) {
  const auto gamma_of = [](const std::optional<Curve>& c) { return std::get<GammaCurve>(*c).gamma; };
  // A curv tag with a zero count reads as gamma 1. A count of one holds an 8.8 fixed-point gamma,
  // so 2.19921875 comes back exactly.
  EXPECT_EQ(gamma_of(parse_trc_tag(view("curv" + std::string(8, '\0')))), 1.0);
  EXPECT_EQ(gamma_of(parse_trc_tag(view(test::icc_gamma_tag(2.19921875)))), 2.19921875);
  // A one-count curv needs 14 bytes, so 13 is refused.
  EXPECT_FALSE(parse_trc_tag(view(test::icc_gamma_tag(2.2).substr(0, 13))));
  // A table keeps each 16-bit value divided by 65535.
  const auto table = parse_trc_tag(view(test::icc_table_tag({0, 32768, 65535})));
  ASSERT_TRUE(table);
  EXPECT_EQ(std::get<TableCurve>(*table).values, (std::vector<double>{0.0, 32768 / 65535.0, 1.0}));
  // Three entries need 12 + 6 = 18 bytes, so 17 is refused.
  EXPECT_FALSE(parse_trc_tag(view(test::icc_table_tag({0, 32768, 65535}).substr(0, 17))));
  // Under four bytes there is no type. A curv or para tag cut short before its count or function
  // type is refused.
  EXPECT_FALSE(parse_trc_tag(view("cur")));
  EXPECT_FALSE(parse_trc_tag(view("curv" + std::string(7, '\0'))));
  EXPECT_FALSE(parse_trc_tag(view(std::string("para\0\0\0\0\0", 9))));
}

// In the table case, 0.75 falls at position 1.5, halfway between 0.5 and 0.7, giving 0.6. Para 4
// with c = 0.5, d = 0.5 and f = 0.2 takes the linear part at x = 0.25: 0.5 × 0.25 + 0.2 = 0.325.
// With e = 0.9, the power part gives 1.65, which is clamped to 1. An exponent of -2000 overflows
// and becomes 0, and a negative base also gives 0.
TEST(EvalCurve, FollowsEachFormAndClamps) {
  struct Case {
    const char* name;
    Curve curve;
    double x;
    double y;
  };
  const Case cases[] = {
      {"sRGB linear part", SrgbCurve{}, 0.04, 0.04 / 12.92},
      {"sRGB power part", SrgbCurve{}, 0.5, std::pow(0.555 / 1.055, 2.4)},
      {"gamma", GammaCurve{2.0}, 0.5, 0.25},
      {"x clamped below", GammaCurve{2.0}, -1.0, 0.0},
      {"x clamped above", GammaCurve{0.5}, 4.0, 1.0},
      {"table between samples", TableCurve{{0.0, 0.5, 0.7}}, 0.75, 0.6},
      {"table at the end", TableCurve{{0.0, 0.5, 0.7}}, 1.0, 0.7},
      {"para 0", ParametricCurve{0, 2.0}, 0.5, 0.25},
      {"para 1 below -b/a", ParametricCurve{1, 1.0, 2.0, -0.5}, 0.2, 0.0},
      {"para 1 above", ParametricCurve{1, 1.0, 2.0, -0.5}, 0.5, 0.5},
      {"para 1 with a = 0", ParametricCurve{1, 1.0, 0.0, 0.5}, 0.9, 0.0},
      {"para 2 with a = 0", ParametricCurve{2, 1.0, 0.0, 0.5, 0.25}, 0.9, 0.25},
      {"para 2 below", ParametricCurve{2, 1.0, 2.0, -0.5, 0.1}, 0.1, 0.1},
      {"para 3 linear part", ParametricCurve{3, 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}, 0.04, 0.04 / 12.92},
      {"para 4 with offsets", ParametricCurve{4, 1.0, 1.0, 0.0, 0.5, 0.5, 0.1, 0.2}, 0.25, 0.325},
      {"result clamped", ParametricCurve{4, 1.0, 1.0, 0.0, 0.5, 0.5, 0.9, 0.2}, 0.75, 1.0},
      {"not finite becomes 0", ParametricCurve{1, -2000.0, 1.0, 0.0}, 0.5, 0.0},
      {"negative power is 0", ParametricCurve{1, 0.5, -1.0, 0.5}, 0.9, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(eval_curve(c.curve, c.x), c.y, 1e-12);
  }
}

}  // namespace
}  // namespace velumora::photos::decode
