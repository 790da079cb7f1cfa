// Reading a JPEG file's marker segments without decoding it: the segment
// walk, the EXIF orientation (APP1), the embedded ICC profile (APP2 chunks)
// and the frame header (SOFn). Pure functions over the file's bytes, safe on
// any thread; none of them fails a preview: a malformed block reads as
// "not there" (orientation 1, no profile, no frame).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velumora::photos::decode {

using ByteView = std::span<const uint8_t>;

// T.81 B.1.1.3 marker codes that the walk and the readers name.
inline constexpr uint8_t kMarkerSoi = 0xD8;
inline constexpr uint8_t kMarkerEoi = 0xD9;
inline constexpr uint8_t kMarkerSos = 0xDA;
inline constexpr uint8_t kMarkerApp1 = 0xE1;
inline constexpr uint8_t kMarkerApp2 = 0xE2;

// One marker segment: its marker byte and the payload after the length.
struct JpegSegment {
  uint8_t marker = 0;
  ByteView payload;
};

// Iterator state over a whole file. Starts just past SOI.
struct JpegSegmentCursor {
  ByteView bytes;
  size_t position = 2;
};

// T.81 B.1.1.2-B.1.1.4: the next segment with a length, or none at the end
// (EOI, SOS: entropy-coded data is never searched), at a malformed length,
// or when the bytes run out. Fill bytes and length-less markers (TEM, RSTn,
// SOI, a stuffed zero) are stepped over.
std::optional<JpegSegment> next_jpeg_segment(JpegSegmentCursor& cursor);

// 16-bit value at `position` of a TIFF block; none unless both bytes lie
// inside it.
std::optional<uint16_t> read_exif_u16(ByteView tiff, size_t position, bool little_endian);

// The EXIF orientation 1..8 of the first APP1 "Exif" segment (TIFF 6.0 §2
// IFD, tag 274); 1 when there is none or it cannot be read.
uint8_t read_jpeg_orientation(ByteView bytes);

// ICC.1 B.4: the profile carried in APP2 "ICC_PROFILE" chunks, joined in
// sequence order; none when there are no chunks or their numbering is not
// exactly 1..n with n the count byte of the last chunk in the file.
std::optional<std::string> collect_icc_chunks(ByteView bytes);

// The frame header (T.81 B.2.2) of the first SOFn segment.
struct JpegFrame {
  uint8_t precision = 0;  // bits per sample
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t components = 0;
};

// The first frame header before the first scan; none when the bytes do not
// start with SOI, hold no SOFn, or the SOFn segment is too short.
std::optional<JpegFrame> read_jpeg_frame(ByteView bytes);

}  // namespace velumora::photos::decode
