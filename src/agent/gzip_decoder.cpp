/*
 * Inflates gzip bodies piece by piece: the constructor opens a zlib stream expecting the gzip
 * wrapper, decode feeds it slices of input and output, and the destructor ends the stream only if
 * it opened. Stream state carries across calls, so a body may arrive split anywhere; after one
 * member ends, the next pass resets the stream for a following member.
 */
#include "agent/gzip_decoder.h"

#include <algorithm>

namespace velumora::agent {

// 15 window bits, +16: expect the gzip wrapper (zlib manual, inflateInit2).
constexpr int kGzipWindowBits = 15 + 16;

GzipDecoder::GzipDecoder() : ready_(inflateInit2(&stream_, kGzipWindowBits) == Z_OK) {}

GzipDecoder::~GzipDecoder() {
  if (ready_) inflateEnd(&stream_);
}

Result<GzipDecoder::Step> GzipDecoder::decode(std::string_view in, std::span<char> out) {
  Step step;
  // A failed start is reported on every call rather than at construction.
  if (!ready_) return fail("network", "gzip decoder could not start");
  while (step.consumed < in.size() && step.produced < out.size()) {
    if (complete_) {
      // The next member of a multi-member body.
      inflateReset(&stream_);
      complete_ = false;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + step.consumed));
    // Counts are capped at 2^30 to fit zlib's uInt; later passes take the rest.
    stream_.avail_in = static_cast<uInt>(std::min<size_t>(in.size() - step.consumed, 1u << 30));
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + step.produced);
    stream_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - step.produced, 1u << 30));
    const uInt in_before = stream_.avail_in;
    const uInt out_before = stream_.avail_out;
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    step.consumed += in_before - stream_.avail_in;
    step.produced += out_before - stream_.avail_out;
    if (rc == Z_STREAM_END) {
      complete_ = true;
      continue;
    }
    // No progress was possible with this input and room, so the work done so far is returned.
    if (rc == Z_BUF_ERROR) break;  // needs more input or more room
    if (rc != Z_OK) {
      return fail("network", std::string("gzip body is corrupt: ") + (stream_.msg ? stream_.msg : "inflate failed"));
    }
    // Z_OK with nothing moved also ends the loop so it cannot spin.
    if (in_before == stream_.avail_in && out_before == stream_.avail_out) break;
  }
  return step;
}

}  // namespace velumora::agent
