/*
 * Answers the decoded-photo GET by reading w, h, space, untagged and id from the query, fetching
 * the original's bytes and running make_preview on the shared pool. Checks come in a fixed order:
 * query syntax and the id first, then the fetch, then the side range and the pool, so a missing
 * photo answers 404 before a bad size does. Each failure becomes a DecodedError, and
 * error_response turns it into a JSON reply. On success the RGBA buffer is moved into a
 * PixelStream, with its size in X-Width and X-Height.
 */
#include "photos/decoded_route.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "http/api.h"
#include "http/helpers.h"
#include "photos/record.h"

namespace velumora::photos {
namespace {

// kNoPool has no case of its own in error_response and ends in the final 500 "io" reply.
enum class DecodedError { kBadRequest, kMissing, kUnsupported, kNoPool };

// The one table from this route's failures to replies.
server::Response error_response(DecodedError error) {
  // kNoPool breaks out so it shares the fallback return below, which also catches any value
  // outside these enumerators.
  switch (error) {
    case DecodedError::kBadRequest:
      return http::json_response(400, http::error_reply(400, "bad_request").value);
    case DecodedError::kMissing:
      return http::json_response(404, http::error_reply(404, "missing").value);
    case DecodedError::kUnsupported:
      return http::json_response(415, http::error_reply(415, "unsupported").value);
    case DecodedError::kNoPool:
      break;
  }
  return http::json_response(500, http::error_reply(500, "io").value);
}

// A query value naming a colour space among `allowed`; srgb when absent.
std::optional<decode::ColorSpace> space_param(std::string_view query, std::string_view name,
                                              decode::ColorSpace other_allowed) {
  // An absent parameter is srgb. An unknown name, or a known space other than srgb and
  // other_allowed, is none and becomes 400: an Adobe RGB name passes for "untagged" but not for
  // "space".
  const auto value = http::query_param(query, name);
  if (!value) return decode::ColorSpace::kSrgb;
  const auto space = decode::color_space_named(*value);
  if (!space || (*space != decode::ColorSpace::kSrgb && *space != other_allowed)) return std::nullopt;
  return space;
}

// The same 1..65535 range that PreviewRequest documents for each side.
bool is_preview_side(uint32_t side) { return side >= 1 && side <= 65535; }

// The pixels as the reply's body, sent from their own buffer.
class PixelStream : public server::BodyStream {
 public:
  explicit PixelStream(SampleBuffer<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Result<size_t> read(std::span<char> out) override {
    // Copies whatever is left, at most out.size(), and returns 0 once sent_ reaches the end: 10
    // bytes read through a 4-byte span come as 4, 4, 2, then 0.
    const size_t n = std::min(out.size(), bytes_.size() - sent_);
    if (n > 0) std::memcpy(out.data(), bytes_.data() + sent_, n);
    sent_ += n;
    return n;
  }

 private:
  SampleBuffer<uint8_t> bytes_;
  size_t sent_ = 0;
};

server::Response pixels_response(decode::RgbaImage image) {
  server::Response response;
  response.headers = {http::make_header("Content-Type", "application/octet-stream"),
                      http::make_header("Cache-Control", "no-store"),
                      http::make_header("X-Width", std::to_string(image.width)),
                      http::make_header("X-Height", std::to_string(image.height))};
  // The length is read before image.rgba is moved into the stream below.
  response.stream_length = image.rgba.size();
  response.stream = std::make_unique<PixelStream>(std::move(image.rgba));
  return response;
}

}  // namespace

server::Response serve_decoded_photo(std::string_view query, const FetchOriginal& fetch, pool::ThreadPool* pool,
                                     const decode::PreviewLimits& limits) {
  const std::string id = http::query_param(query, "id").value_or(std::string());
  // Unsigned numbers here; their range is checked once the bytes are in,
  // where a missing photo answers first.
  const auto width = http::query_decimal_u32(query, "w");
  const auto height = http::query_decimal_u32(query, "h");
  // A missing or non-decimal w or h is refused here, before the id is looked at.
  if (!width || !height) return error_response(DecodedError::kBadRequest);
  const auto space = space_param(query, "space", decode::ColorSpace::kDisplayP3);
  const auto untagged = space_param(query, "untagged", decode::ColorSpace::kAdobeRgb);
  if (!space || !untagged) return error_response(DecodedError::kBadRequest);
  if (!is_photo_id(id)) return error_response(DecodedError::kBadRequest);

  auto original = fetch(id);
  if (!original) {
    // Only kMissing answers 404; any other fetch failure answers 415.
    return error_response(original.error() == OriginalFailure::kMissing ? DecodedError::kMissing
                                                                        : DecodedError::kUnsupported);
  }
  if (!is_preview_side(*width) || !is_preview_side(*height)) return error_response(DecodedError::kBadRequest);
  // The pool is checked only after the fetch and the side range, so those replies come even
  // without a pool.
  if (pool == nullptr) return error_response(DecodedError::kNoPool);

  const decode::PreviewRequest request{*width, *height, *space, *untagged};
  auto preview = [&] {
    // The original's bytes and their reservation go before the reply does.
    OriginalBytes held = std::move(*original);
    const auto* data = reinterpret_cast<const uint8_t*>(held.bytes.data());
    return decode::make_preview(*pool, {data, held.bytes.size()}, request, limits);
  }();
  if (!preview) {
    // kBadRequest (the target enlarges more than twice on a side) is 400; every other preview
    // failure is 415.
    return error_response(preview.error() == decode::PreviewError::kBadRequest ? DecodedError::kBadRequest
                                                                               : DecodedError::kUnsupported);
  }
  return pixels_response(std::move(*preview));
}

}  // namespace velumora::photos
