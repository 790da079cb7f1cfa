#include "desktop_api/decoded_route.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "http/api.h"
#include "http/helpers.h"
#include "photos/record.h"

namespace velumora::desktop_api {

namespace decode = photos::decode;
using photos::FetchOriginal;
using photos::OriginalBytes;
using photos::OriginalFailure;

namespace {

enum class DecodedError { kBadRequest, kMissing, kUnsupported, kBusy, kNoPool };

// The one table from this route's failures to replies.
server::Response error_response(DecodedError error) {
  switch (error) {
    case DecodedError::kBadRequest:
      return http::json_response(400, http::error_reply(400, "bad_request").value);
    case DecodedError::kMissing:
      return http::json_response(404, http::error_reply(404, "missing").value);
    case DecodedError::kUnsupported:
      return http::json_response(415, http::error_reply(415, "unsupported").value);
    case DecodedError::kBusy:
      return http::json_response(503, http::error_reply(503, "busy").value);
    case DecodedError::kNoPool:
      break;
  }
  return http::json_response(500, http::error_reply(500, "io").value);
}

// A query value naming a colour space among `allowed`; srgb when absent.
std::optional<decode::ColorSpace> space_param(std::string_view query, std::string_view name,
                                              decode::ColorSpace other_allowed) {
  const auto value = http::query_param(query, name);
  if (!value) return decode::ColorSpace::kSrgb;
  const auto space = decode::color_space_named(*value);
  if (!space || (*space != decode::ColorSpace::kSrgb && *space != other_allowed)) return std::nullopt;
  return space;
}

bool is_preview_side(uint32_t side) { return side >= 1 && side <= 65535; }

// The pixels as the reply's body, sent from their own buffer, which stays
// counted in the memory budget until the body goes.
class PixelStream : public server::BodyStream {
 public:
  PixelStream(SampleBuffer<uint8_t> bytes, memory::MemoryCharge charge)
      : charge_(std::move(charge)), bytes_(std::move(bytes)) {}
  Result<size_t> read(std::span<char> out) override {
    const size_t n = std::min(out.size(), bytes_.size() - sent_);
    if (n > 0) std::memcpy(out.data(), bytes_.data() + sent_, n);
    sent_ += n;
    return n;
  }


 private:
  memory::MemoryCharge charge_;
  SampleBuffer<uint8_t> bytes_;  // declared after the charge: freed before it is given back
  size_t sent_ = 0;
};

server::Response pixels_response(decode::RgbaImage image, memory::MemoryCharge charge) {
  server::Response response;
  response.headers = {http::make_header("Content-Type", "application/octet-stream"),
                      http::make_header("Cache-Control", "no-store"),
                      http::make_header("X-Width", std::to_string(image.width)),
                      http::make_header("X-Height", std::to_string(image.height))};
  response.stream_length = image.rgba.size();
  response.stream = std::make_unique<PixelStream>(std::move(image.rgba), std::move(charge));
  return response;
}

}  // namespace

server::Response serve_decoded_photo(std::string_view query, const FetchOriginal& fetch, pool::ThreadPool* pool,
                                     const decode::PreviewLimits& limits, memory::MemoryBudget* budget) {
  const std::string id = http::query_param(query, "id").value_or(std::string());
  // Unsigned numbers here; their range is checked once the bytes are in,
  // where a missing photo answers first.
  const auto width = http::query_decimal_u32(query, "w");
  const auto height = http::query_decimal_u32(query, "h");
  if (!width || !height) return error_response(DecodedError::kBadRequest);
  const auto space = space_param(query, "space", decode::ColorSpace::kDisplayP3);
  const auto untagged = space_param(query, "untagged", decode::ColorSpace::kAdobeRgb);
  if (!space || !untagged) return error_response(DecodedError::kBadRequest);
  if (!photos::is_photo_id(id)) return error_response(DecodedError::kBadRequest);

  auto original = fetch(id);
  if (!original) {
    switch (original.error()) {
      case OriginalFailure::kMissing: return error_response(DecodedError::kMissing);
      case OriginalFailure::kUnsupported: return error_response(DecodedError::kUnsupported);
      case OriginalFailure::kBusy: return error_response(DecodedError::kBusy);
    }
  }
  if (!is_preview_side(*width) || !is_preview_side(*height)) return error_response(DecodedError::kBadRequest);
  if (pool == nullptr) return error_response(DecodedError::kNoPool);

  const decode::PreviewRequest request{*width, *height, *space, *untagged};
  memory::MemoryCharge charge;
  auto preview = [&]() -> Result<decode::RgbaImage, DecodedError> {
    // The original's bytes and their reservation go before the reply does.
    OriginalBytes held = std::move(*original);
    const decode::ByteView bytes(reinterpret_cast<const uint8_t*>(held.bytes.data()), held.bytes.size());
    auto plan = decode::plan_preview(bytes, request, pool->size(), limits);
    if (!plan) {
      return plan.error() == decode::PreviewError::kBadRequest ? DecodedError::kBadRequest : DecodedError::kUnsupported;
    }
    // The buffers join the original's charge before any is allocated. When
    // grow has to wait, it gives the whole charge back and queues for all
    // of it: meanwhile the original's bytes stay held in `held`, uncounted
    // by the program's budget (their read-ahead reservation or byte-budget
    // guard still counts them).
    charge = std::move(held.charge);
    if (budget != nullptr && !budget->grow(charge, plan->memory_bytes)) return DecodedError::kBusy;
    auto image = decode::render_preview(*pool, bytes, *plan);
    if (!image) return DecodedError::kUnsupported;
    charge.shrink_to(plan->output_bytes);
    return std::move(*image);
  }();
  if (!preview) {
    charge.release();
    return error_response(preview.error());
  }
  return pixels_response(std::move(*preview), std::move(charge));
}

}  // namespace velumora::desktop_api
