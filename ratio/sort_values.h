// Ascending sort of doubles by their bits: a radix sort in a few linear
// passes, or for fewer than 64 (128 with AVX-512) values a branch-free sort
// by ranks; either gives the very array std::sort gives, without its
// comparisons that a processor mispredicts on residuals in no order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/buffer.h"

namespace robustfit {

// Sorts values[0 … n − 1] ascending. When they hold neither a NaN nor a −0,
// every ascending order of them is the same array (equal values are equal
// bit for bit), and a least-significant-digit radix sort of their order-
// preserving bit patterns finds it in eight linear passes at most, and so
// does placing each value at its rank (the number of smaller values, and
// of equal ones before it). With a NaN or a −0, or when n is small and no
// vector target is in use, it is std::sort's result instead.
// `keys` is working space, resized to 2n.
void sortValues(double* values, std::size_t n, Buffer<std::uint64_t>& keys);

}  // namespace robustfit
