/*
 * Checks parse_color_table against bodies built by hand: it takes only the exact length
 * color_body_length gives for each input kind and output depth, and copies the matrix, decode
 * table and encode table from fixed offsets into the table it returns, along with the same flag
 * and the depth.
 */
#include "export/color_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velumora::exporting {
namespace {

// Each length is 72 bytes of matrix, a decode table (2,048 bytes for U8, 262,144 for F16) and
// 65,537 encode entries of one byte at 8 bits or two at 16: 72 + 2,048 + 65,537 = 67,657. A depth
// of 12 is refused even at a valid length.
TEST(ParseColorTable, AcceptsExactlyTheFourBodyLengths) {
  struct Case {
    ColorInput input;
    unsigned bits;
    size_t length;
  };
  const Case cases[] = {{ColorInput::kU8, 8, 67657},
                        {ColorInput::kU8, 16, 133194},
                        {ColorInput::kF16, 8, 327753},
                        {ColorInput::kF16, 16, 393290}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(color_body_length(c.input, c.bits), c.length);
    EXPECT_TRUE(parse_color_table(c.input, c.bits, false, std::string(c.length, '\0')).has_value());
    EXPECT_FALSE(parse_color_table(c.input, c.bits, false, std::string(c.length - 1, '\0')).has_value());
    EXPECT_FALSE(parse_color_table(c.input, c.bits, false, std::string(c.length + 1, '\0')).has_value());
  }
  EXPECT_FALSE(parse_color_table(ColorInput::kU8, 12, false, std::string(67657, '\0')).has_value());
}

// The U8 decode table starts at 72, so entry 255 sits at 72 + 255 × 8, and the 16-bit encode table
// ends the body, so its last entry is the final two bytes; at 16 bits encode8 stays empty.
TEST(ParseColorTable, CopiesThePiecesFromTheirOffsets) {
  std::string body(color_body_length(ColorInput::kU8, 16), '\0');
  const double matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, -9.5};
  std::memcpy(body.data(), matrix, sizeof matrix);
  const double decode_last = 0.75;
  std::memcpy(body.data() + 72 + 255 * 8, &decode_last, 8);
  const uint16_t encode_last = 0xBEEF;
  std::memcpy(body.data() + body.size() - 2, &encode_last, 2);
  const auto table = parse_color_table(ColorInput::kU8, 16, true, body);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ((*table)->matrix[8], -9.5);
  EXPECT_EQ((*table)->decode_u8.size(), 256u);
  EXPECT_EQ((*table)->decode_u8[255], 0.75);
  ASSERT_EQ((*table)->encode16.size(), kEncodeEntries);
  EXPECT_EQ((*table)->encode16.back(), 0xBEEF);
  EXPECT_TRUE((*table)->encode8.empty());
  EXPECT_TRUE((*table)->same);
  EXPECT_EQ((*table)->bits, 16);
}

}  // namespace
}  // namespace velumora::exporting
