// The forward DCT of the JPEG band encoder and the divisors that quantise
// its output: the Arai-Agui-Nakajima factorisation in floating point, whose
// output stays scaled by 8 · s[u] · s[v]; the divisors fold that scale back
// out. Pure functions, safe on any thread. Their exact arithmetic
// (precision, order of the passes, grouping) is part of the output bytes:
// build with -ffp-contract=off and never with fast-math.
#pragma once

#include <array>
#include <cstdint>

#include "export/jpeg/tables.h"

namespace velumora::exporting {

// AAN scale factors s[k], approximating √2 · cos(kπ/16) (s[0] = 1). These
// decimals, not exact cosines, are what the divisors are made of.
inline constexpr std::array<double, 8> kAanScale = {1.0,       1.387039845, 1.306562965, 1.175875602,
                                                    1.0,       0.785694958, 0.5411961,   0.275899379};

// Quantisation steps 1 to 255 in natural order (8r + c), not DQT zig-zag.
using QuantTable = std::array<uint8_t, kBlockSize>;
// Per coefficient, 1 / (q · s[r] · s[c] · 8) in natural order.
using DivisorTable = std::array<float, kBlockSize>;
// A block of samples stored column by column: element 8x + y is column x,
// row y. The same type holds coefficients in natural order (8v + u).
using DctBlock = std::array<float, kBlockSize>;

// divisor[8r + c] = 1 / (((q · s[r]) · s[c]) · 8), in double, rounded once
// to single precision.
DivisorTable jpeg_divisors(const QuantTable& quant);

// The AAN float forward DCT (T.81 A.3.3 up to the folded scale): rows, then
// columns, every pass in double and each of its results rounded to single
// precision. Coefficient 8v + u equals F(u, v) · 8 · s[u] · s[v], up to
// rounding.
void forward_dct(const DctBlock& block, DctBlock& coefficients);

}  // namespace velumora::exporting
