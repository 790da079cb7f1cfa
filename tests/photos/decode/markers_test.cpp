/*
 * Tests the JPEG segment walk and the readers built on it: Exif orientation, ICC profile chunks
 * and the frame header. segment() builds a marker segment by hand, and walk() turns everything the
 * cursor yields into text, so each case states the expected walk as one string. Most cases add one
 * fault to an otherwise sound file and expect the reader to stop or fall back. Two tests use files
 * written by libjpeg through the fixture rather than by hand.
 */
#include "photos/decode/markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "photos/jpeg_fixture.h"

namespace velumora::photos::decode {
namespace {

// Built from the string's data pointer and size, so the string has to stay alive for as long as
// the view is used.
ByteView view(const std::string& bytes) { return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}; }

// The two-byte big-endian length counts itself, so payload "abc" gives FF E0 00 05 'a' 'b' 'c'.
std::string segment(uint8_t marker, const std::string& payload) {
  std::string out = {'\xFF', static_cast<char>(marker)};
  const size_t length = payload.size() + 2;
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  return out + payload;
}

// Start-of-image marker; most cases begin with it, and those that don't are expected to fail.
const std::string kSoi = "\xFF\xD8";

// Each segment becomes "<marker in hex>:<payload size> ", so an APP0 with three bytes reads "E0:3
// " and an empty result means nothing was yielded.
std::string walk(const std::string& file) {
  std::string seen;
  JpegSegmentCursor cursor{view(file)};
  // The cursor returns empty at the end of the walk; the cases show this at the first scan, at EOI
  // and on any fault.
  while (const auto s = next_jpeg_segment(cursor)) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%zu ", s->marker, s->payload.size());
    seen += text;
  }
  return seen;
}

TEST(NextJpegSegment, WalksSegmentsUntilTheFirstScanOrAFault) {
  struct Case {
    const char* name;
    std::string file;
    std::string segments;
  };
  const std::string app0 = segment(0xE0, "abc");
  // substr(1) drops app0's own FF, so the fill bytes lead straight into E0. D0 and 01 are markers
  // without a length. A length of 1 is below the two bytes it counts itself, and 9 asks for 7
  // payload bytes where only 3 remain. After a fault the walk stops, so a later app0 is never
  // seen.
  const Case cases[] = {
      {"two segments", kSoi + app0 + segment(0xE1, "xy"), "E0:3 E1:2 "},
      {"fill bytes before a marker", kSoi + "\xFF\xFF\xFF" + app0.substr(1), "E0:3 "},
      {"length-less markers skipped", kSoi + "\xFF\xD0\xFF\x01" + app0, "E0:3 "},
      {"the scan ends the walk", kSoi + app0 + segment(0xDA, "zz") + app0, "E0:3 "},
      {"EOI ends the walk", kSoi + "\xFF\xD9" + app0, ""},
      {"a byte that is no marker", kSoi + std::string(1, '\0') + app0, ""},
      {"length below 2", kSoi + std::string("\xFF\xE0\x00\x01", 4) + app0, ""},
      {"length past the end", kSoi + std::string("\xFF\xE0\x00\x09", 4) + "abc", ""},
      {"empty payload", kSoi + segment(0xFE, ""), "FE:0 "},
      {"fill bytes to the end", kSoi + "\xFF\xFF", ""},
      {"length cut off", kSoi + "\xFF\xE0\x00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.file), c.segments);
  }
}

// The third argument picks little-endian: bytes 12 34 read from offset 0 give 0x3412, and 34 56
// read big-endian from offset 1 give 0x3456. Offset 2 has only one byte left. SIZE_MAX checks that
// offset plus two does not wrap around the bound.
TEST(ReadExifU16, BothBytesMustBeInside) {
  const std::string tiff = "\x12\x34\x56";
  EXPECT_EQ(read_exif_u16(view(tiff), 0, true), 0x3412);
  EXPECT_EQ(read_exif_u16(view(tiff), 1, false), 0x3456);
  EXPECT_EQ(read_exif_u16(view(tiff), 2, true), std::nullopt);
  EXPECT_EQ(read_exif_u16(view(tiff), 3, true), std::nullopt);
  EXPECT_EQ(read_exif_u16(view(tiff), SIZE_MAX, true), std::nullopt);
}

// The indices assume a 6-byte "Exif\0\0" prefix, an 8-byte TIFF header, a 2-byte entry count and
// 12-byte entries, so 6 + 8 + 2 + 12 is the first (low) tag byte of the second entry, which holds
// the orientation.
TEST(ReadJpegOrientation, ReadsTheFirstExifBlockOnly) {
  const std::string le6 = test::exif_payload(6, false);
  const std::string be8 = test::exif_payload(8, true);
  std::string no_tag = le6;
  no_tag[6 + 8 + 2 + 12] = 0x13;  // the second entry's tag becomes 0x0113
  // The extra 9 bytes keep the tag, type, count and only the first byte of the value.
  std::string past_end = le6.substr(0, 6 + 8 + 2 + 12 + 9);  // the value's second byte cut off
  std::string bad_order = le6;
  bad_order[6] = 'X';
  std::string far_ifd = le6;
  far_ifd[6 + 4] = 0x7F;  // IFD offset beyond the block
  // With its tag also changed, no orientation lies inside the block, so the reader has to reach
  // the declared entries beyond the block's end.
  std::string many_entries = le6;
  many_entries[6 + 8] = 0x30;  // 48 entries declared, the block holds 2
  many_entries[6 + 8 + 2 + 12] = 0x13;
  struct Case {
    const char* name;
    std::string file;
    uint8_t orientation;
  };
  // Values outside 1 to 8 and every fault give 1. Only the first Exif APP1 counts, even when it
  // has no tag, and segments after the scan are never read.
  const Case cases[] = {
      {"little-endian 6", kSoi + segment(0xE1, le6), 6},
      {"big-endian 8", kSoi + segment(0xE1, be8), 8},
      {"value 9", kSoi + segment(0xE1, test::exif_payload(9, false)), 1},
      {"value 0", kSoi + segment(0xE1, test::exif_payload(0, true)), 1},
      {"value past the block", kSoi + segment(0xE1, past_end), 1},
      {"no orientation tag", kSoi + segment(0xE1, no_tag), 1},
      {"first block decides though it has no tag", kSoi + segment(0xE1, no_tag) + segment(0xE1, be8), 1},
      {"non-Exif APP1 skipped", kSoi + segment(0xE1, "http://ns.adobe.com/xap/1.0/") + segment(0xE1, be8), 8},
      {"Exif in APP2 ignored", kSoi + segment(0xE2, be8), 1},
      {"unknown byte order", kSoi + segment(0xE1, bad_order), 1},
      {"IFD offset beyond the block", kSoi + segment(0xE1, far_ifd), 1},
      {"entries past the block", kSoi + segment(0xE1, many_entries), 1},
      {"TIFF block of 1 byte", kSoi + segment(0xE1, std::string("Exif\0\0I", 7)), 1},
      {"TIFF header cut", kSoi + segment(0xE1, std::string("Exif\0\0II*\0", 10)), 1},
      {"not a JPEG", "\x89PNG\r\n\x1a\n" + segment(0xE1, le6), 1},
      {"too short", kSoi, 1},
      {"after the scan", kSoi + segment(0xDA, "x") + segment(0xE1, le6), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_jpeg_orientation(view(c.file)), c.orientation);
  }
}

// The payload is the 12-byte "ICC_PROFILE\0" name, a sequence number and a chunk count, then the
// data. That 14-byte header is why a chunk with no data does not count.
std::string icc_chunk(uint8_t sequence, uint8_t count, const std::string& data) {
  return segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) + static_cast<char>(count) + data);
}

TEST(CollectIccChunks, JoinsChunksInSequenceOrder) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> profile;
  };
  // Numbers must run exactly from 1 to the count with no repeats, and the count is taken from the
  // last chunk read: 1-of-5 followed by 2-of-2 passes as two chunks.
  const Case cases[] = {
      {"one chunk", kSoi + icc_chunk(1, 1, "abc"), "abc"},
      {"sorted by number", kSoi + icc_chunk(2, 2, "def") + icc_chunk(1, 2, "abc"), "abcdef"},
      {"numbered 1 and 3 of 2", kSoi + icc_chunk(1, 2, "abc") + icc_chunk(3, 2, "def"), std::nullopt},
      {"repeated number", kSoi + icc_chunk(1, 2, "abc") + icc_chunk(1, 2, "def"), std::nullopt},
      {"count of the last chunk decides", kSoi + icc_chunk(1, 5, "abc") + icc_chunk(2, 2, "def"), "abcdef"},
      {"count of the last chunk refuses", kSoi + icc_chunk(1, 2, "abc") + icc_chunk(2, 5, "def"), std::nullopt},
      {"no chunks", kSoi + segment(0xE2, "other"), std::nullopt},
      {"payload of 14 bytes is no chunk", kSoi + icc_chunk(1, 1, ""), std::nullopt},
      {"payload of 15 bytes is", kSoi + icc_chunk(1, 1, "x"), "x"},
      {"chunks after the scan are not read", kSoi + icc_chunk(1, 2, "abc") + segment(0xDA, "") + icc_chunk(2, 2, "d"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect_icc_chunks(view(c.file)), c.profile);
  }
}

TEST(CollectIccChunks, ReadsWhatLibjpegWrites) {
  std::string profile(150000, '\0');  // three chunks
  // The i * 7 pattern makes each offset distinct modulo 256 over short runs, so a misordered or
  // shifted chunk changes the joined bytes.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7);
  test::JpegFixture fixture;
  fixture.icc_profile = profile;
  const std::string file = test::make_jpeg(fixture);
  EXPECT_EQ(collect_icc_chunks(view(file)), profile);
}

TEST(ReadJpegFrame, ReadsTheFirstFrameHeader) {
  test::JpegFixture fixture;
  fixture.width = 37;
  fixture.height = 21;
  fixture.components = 1;
  const std::string grey = test::make_jpeg(fixture);
  const auto frame = read_jpeg_frame(view(grey));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->precision, 8);
  EXPECT_EQ(frame->width, 37);
  EXPECT_EQ(frame->height, 21);
  EXPECT_EQ(frame->components, 1);
  EXPECT_FALSE(read_jpeg_frame(view(std::string("\x89PNG\r\n\x1a\n"))));
  // A two-byte payload is too short to hold precision, height, width and component count.
  EXPECT_FALSE(read_jpeg_frame(view(kSoi + segment(0xC0, "\x08\x00"))));
  // DHT (C4) shares the Cx marker range, but it is not a frame header.
  EXPECT_FALSE(read_jpeg_frame(view(kSoi + segment(0xC4, std::string(20, '\1')))));  // DHT is no frame
}

}  // namespace
}  // namespace velumora::photos::decode
