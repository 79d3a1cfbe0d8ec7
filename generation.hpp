#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The generator of a run. The C++ standard fixes the output of std::mt19937_64 for a given
// seed exactly, so a seed gives the same strings with every standard library.
using Engine = std::mt19937_64;

// The character pool of composition option 1 to 7; empty for any other option.
std::string_view charsetFor(std::int64_t option);

// The pool after case mode 1 (upper), 2 (lower) or 3 (the pool followed by its upper-case
// form); the pool unchanged for any other mode.
std::string applyCase(std::string_view pool, std::int64_t caseChoice);

// Returns n with 0 <= n < bound, each value equally likely, for bound >= 1.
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

// The characters of `charset` as UTF-8 slices, one per code point.
std::vector<std::string_view> splitCodePoints(std::string_view charset);

// A string of `length` characters, each drawn independently and uniformly from the code
// points of `charset`, which must not be empty. Positions are drawn first to last.
template <class Urbg>
std::string generateString(std::int64_t length, std::string_view charset, Urbg& g) {
  std::string out;
  const auto n = static_cast<std::size_t>(length);
  bool ascii = true;
  for (const char ch : charset) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    // Every pool of the dialogue is ASCII: one byte is one code point.
    out.resize(n);
    for (char& ch : out) ch = charset[uniformBelow(g, charset.size())];
    return out;
  }
  const std::vector<std::string_view> chars = splitCodePoints(charset);
  for (std::size_t i = 0; i < n; ++i) out += chars[uniformBelow(g, chars.size())];
  return out;
}
