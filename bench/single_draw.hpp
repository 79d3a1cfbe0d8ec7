#pragma once

// The one-at-a-time exact draw, the benchmarks' baseline.
#include <cstdint>
#include <limits>

// Returns n with 0 <= n < bound, each value equally likely, for bound >= 1: one value from
// each accepted word. The program draws its strings in batches instead (drawUniform in
// generation.hpp); this single draw is the baseline that the benchmarks measure them against.
//
// Lemire's method: the high half of word * bound is uniform over [0, bound) once the words
// whose low half falls below 2^64 mod bound are rejected, since exactly that many words map
// to each value then. The threshold needs a division, but only when the low half is small
// enough that a rejection is possible at all.
template <class Urbg>
std::uint64_t uniformBelow(Urbg& g, std::uint64_t bound) {
  static_assert(Urbg::min() == 0 && Urbg::max() == std::numeric_limits<std::uint64_t>::max(),
                "the generator must yield full 64-bit words");
  __extension__ using Wide = unsigned __int128;
  Wide product = static_cast<Wide>(g()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      product = static_cast<Wide>(g()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}
