#include "export/jpeg/fdct.h"

#include <cfloat>

namespace velumora::exporting {
namespace {

// Double arithmetic must round to double at every step, as the transform's
// results are specified to the last bit.
static_assert(FLT_EVAL_METHOD == 0, "intermediate results must not carry extra precision");

}  // namespace

DivisorTable jpeg_divisors(const QuantTable& quant) {
  DivisorTable divisors{};
  for (size_t r = 0; r < 8; ++r) {
    for (size_t c = 0; c < 8; ++c) {
      const size_t i = r * 8 + c;
      divisors[i] = static_cast<float>(1.0 / (((quant[i] * kAanScale[r]) * kAanScale[c]) * 8.0));
    }
  }
  return divisors;
}

}  // namespace velumora::exporting
