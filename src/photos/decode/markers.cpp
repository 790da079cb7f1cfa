/*
 * Walks a JPEG's marker segments from just past SOI to the first SOS or EOI, and builds three
 * readers on that walk: the EXIF orientation, the ICC profile joined from APP2 chunks, and the
 * first frame header. Each reader requires SOI, pulls segments one at a time through a
 * JpegSegmentCursor, and turns any malformed case into a default (1 or none).
 */
#include "photos/decode/markers.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/byte_order.h"

namespace velumora::photos::decode {
namespace {

// The explicit lengths keep the embedded NULs, which a plain literal would end at.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kIccHeader{"ICC_PROFILE\0", 12};
// "ICC_PROFILE\0", sequence number, chunk count: the data starts after them.
constexpr size_t kIccChunkDataOffset = kIccHeader.size() + 2;
static_assert(kIccChunkDataOffset == 14);
constexpr uint16_t kOrientationTag = 274;  // TIFF/EP, EXIF 2.3 §4.6.4 A
// An IFD entry is tag (2 bytes), type (2), count (4) and value (4); the orientation is read from
// the value's first two bytes, at entry + 8.
constexpr size_t kIfdEntryBytes = 12;

bool starts_with_soi(ByteView bytes) { return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == kMarkerSoi; }

bool payload_starts_with(ByteView payload, std::string_view prefix) {
  return payload.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), payload.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

std::optional<uint32_t> read_exif_u32(ByteView tiff, size_t position, bool little_endian) {
  // Testing position > size first keeps size - position from wrapping.
  if (position > tiff.size() || tiff.size() - position < 4) return std::nullopt;
  return little_endian ? le32_at(tiff, position) : be32_at(tiff, position);
}

// EXIF 2.3 §4.5.2: the TIFF header's byte order, the 0th IFD, tag 274.
uint8_t orientation_of_tiff(ByteView tiff) {
  if (tiff.size() < 2) return 1;
  bool little_endian = false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little_endian = true;
  } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
    return 1;
  }
  if (tiff.size() < 8) return 1;
  // In range, since size >= 8 holds; widened to 64 bits so ifd + 2 and the entry offsets cannot
  // wrap.
  const uint64_t ifd = *read_exif_u32(tiff, 4, little_endian);
  if (ifd + 2 > tiff.size()) return 1;
  const uint16_t count = *read_exif_u16(tiff, ifd, little_endian);
  for (uint64_t i = 0; i < count; ++i) {
    // Entries follow the 2-byte count; for example, entry 3 of an IFD at 8 starts at 8 + 2 + 36 =
    // 46.
    const uint64_t entry = ifd + 2 + kIfdEntryBytes * i;
    if (entry + 2 > tiff.size()) return 1;
    if (*read_exif_u16(tiff, entry, little_endian) != kOrientationTag) continue;
    const auto value = read_exif_u16(tiff, entry + 8, little_endian);
    // The first tag 274 decides; a value outside 1..8 reads as 1.
    if (!value || *value < 1 || *value > 8) return 1;
    return static_cast<uint8_t>(*value);
  }
  return 1;
}

bool is_frame_marker(uint8_t marker) {
  // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<JpegSegment> next_jpeg_segment(JpegSegmentCursor& cursor) {
  const ByteView bytes = cursor.bytes;
  const size_t length = bytes.size();
  for (;;) {
    size_t p = cursor.position;
    if (p + 1 >= length || bytes[p] != 0xFF) return std::nullopt;
    size_t q = p + 1;
    while (q < length && bytes[q] == 0xFF) ++q;
    if (q >= length) return std::nullopt;
    const uint8_t marker = bytes[q];
    // Length-less markers (a stuffed zero, TEM, RST0..RST7, SOI) are stepped over one byte at a
    // time, as long as two more bytes follow.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= kMarkerSoi)) {
      if (q + 2 >= length) return std::nullopt;
      cursor.position = q + 1;
      continue;
    }
    if (marker == kMarkerEoi || marker == kMarkerSos) {
      cursor.position = length;
      return std::nullopt;
    }
    if (q + 2 >= length) return std::nullopt;
    // The big-endian length counts its own two bytes: FF E1 00 10 gives a 14-byte payload starting
    // right after the length.
    const size_t segment_length = be16_at(bytes, q + 1);
    if (segment_length < 2 || q + 1 + segment_length > length) {
      cursor.position = length;
      return std::nullopt;
    }
    cursor.position = q + 1 + segment_length;
    return JpegSegment{marker, bytes.subspan(q + 3, segment_length - 2)};
  }
}

std::optional<uint16_t> read_exif_u16(ByteView tiff, size_t position, bool little_endian) {
  if (position >= tiff.size() || tiff.size() - position < 2) return std::nullopt;
  return little_endian ? le16_at(tiff, position) : be16_at(tiff, position);
}

uint8_t read_jpeg_orientation(ByteView bytes) {
  if (!starts_with_soi(bytes)) return 1;
  JpegSegmentCursor cursor{bytes};
  while (const auto segment = next_jpeg_segment(cursor)) {
    if (segment->marker != kMarkerApp1 || !payload_starts_with(segment->payload, kExifHeader)) continue;
    return orientation_of_tiff(segment->payload.subspan(kExifHeader.size()));
  }
  return 1;
}

std::optional<std::string> collect_icc_chunks(ByteView bytes) {
  if (!starts_with_soi(bytes)) return std::nullopt;
  struct Chunk {
    uint8_t sequence;
    ByteView data;
  };
  std::vector<Chunk> chunks;
  uint8_t last_count = 0;
  JpegSegmentCursor cursor{bytes};
  while (const auto segment = next_jpeg_segment(cursor)) {
    const ByteView payload = segment->payload;
    if (segment->marker != kMarkerApp2 || payload.size() < kIccChunkDataOffset + 1 ||
        !payload_starts_with(payload, kIccHeader)) {
      continue;
    }
    // Byte 12 is the sequence number and byte 13 the count; the size test guarantees both exist,
    // plus one data byte.
    chunks.push_back({payload[12], payload.subspan(kIccChunkDataOffset)});
    last_count = payload[13];
  }
  if (chunks.empty()) return std::nullopt;
  // Stable, so duplicates keep file order and then fail the 1..n check. Sequences 2, 1, 3 with
  // count 3 sort to 1, 2, 3 and join; sequences 1, 1, 2 fail at index 1.
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.sequence < b.sequence; });
  if (last_count != chunks.size()) return std::nullopt;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].sequence != i + 1) return std::nullopt;
  }
  std::string profile;
  for (const Chunk& chunk : chunks) profile.append(chunk.data.begin(), chunk.data.end());
  return profile;
}

std::optional<JpegFrame> read_jpeg_frame(ByteView bytes) {
  if (!starts_with_soi(bytes)) return std::nullopt;
  JpegSegmentCursor cursor{bytes};
  while (const auto segment = next_jpeg_segment(cursor)) {
    if (!is_frame_marker(segment->marker)) continue;
    const ByteView p = segment->payload;
    // A short first SOFn ends the search; later SOFn segments are not tried.
    if (p.size() < 6) return std::nullopt;
    JpegFrame frame;
    frame.precision = p[0];
    frame.height = be16_at(p, 1);
    frame.width = be16_at(p, 3);
    frame.components = p[5];
    return frame;
  }
  return std::nullopt;
}

}  // namespace velumora::photos::decode
