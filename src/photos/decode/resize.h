// Resizing a decoded preview to its exact target size: a separable
// Mitchell-Netravali cubic (B = C = 1/3, support radius 2, stretched by the
// reduction factor when shrinking). Each output row is a vertical pass into
// one float row of the source's width and a horizontal pass from it into
// 8-bit samples; rows are spread over the shared pool.
// An axis whose size does not change is not filtered. Runs on the
// request's thread, which waits for the pool; must not be called from a
// pool worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "photos/decode/pixels.h"
#include "pool/thread_pool.h"

namespace velumora::photos::decode {

// The Mitchell-Netravali filter with B = C = 1/3 at x; 0 for |x| >= 2.
double mitchell(double x);

// The contributions to each output sample of one axis: source indexes
// first .. first + count - 1 with these weights (summing to 1).
struct AxisWeights {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;  // where an output's weights start in `weights`
  std::vector<float> weights;
};

// Output sample o is centred at source position (o + 0.5) * in / out; taps
// whose source index falls outside 0 .. in - 1 are dropped and the others
// renormalised. in and out are at least 1.
AxisWeights make_axis_weights(uint32_t in, uint32_t out);

// Bytes of the float rows between the passes (one per pool worker), for
// the memory bound.
uint64_t resize_scratch_bytes(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height,
                              uint32_t channels, size_t workers);

// `image` at target_width x target_height (each at least 1). The same
// image, untouched, when the size is already the target. Fails
// ("unsupported") when the byte count is not width x height x channels or
// the channel count is not 1 or 3.
Result<Pixels> resize_pixels(pool::ThreadPool& pool, Pixels image, uint32_t target_width, uint32_t target_height);

}  // namespace velumora::photos::decode
