#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The generator of a run: MT19937-64, whose sequence for a seed the C++ standard fixes as that
// of std::mt19937_64, so a seed gives the same strings on every platform. It is written out
// here because libstdc++'s std::mt19937_64 takes twice as long for each word: it picks the
// twist constant with a branch on a random bit. This one runs the straight loops of the
// reference implementation with a branch-free twist.
class Engine {
 public:
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  explicit Engine(result_type seed = 5489) {
    state_[0] = seed;
    for (std::size_t i = 1; i < kSize; ++i) {
      state_[i] = 6364136223846793005ull * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
    }
  }

  result_type operator()() {
    if (next_ == kSize) regenerate();
    result_type x = state_[next_++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71D67FFFEDA60000ull;
    x ^= (x << 37) & 0xFFF7EEE000000000ull;
    return x ^ (x >> 43);
  }

  void discard(unsigned long long n) {
    while (n-- > 0) (*this)();
  }

 private:
  static constexpr std::size_t kSize = 312;
  static constexpr std::size_t kShift = 156;

  static result_type twist(result_type upper, result_type lower, result_type far) {
    const result_type x = (upper & 0xFFFFFFFF80000000ull) | (lower & 0x7FFFFFFFull);
    // The mask from the low bit keeps the step free of a branch, which would be mispredicted
    // on every other word.
    return far ^ (x >> 1) ^ ((0 - (x & 1)) & 0xB5026F5AA96619E9ull);
  }

  void regenerate() {
    std::size_t i = 0;
    for (; i < kSize - kShift; ++i) {
      state_[i] = twist(state_[i], state_[i + 1], state_[i + kShift]);
    }
    for (; i < kSize - 1; ++i) {
      state_[i] = twist(state_[i], state_[i + 1], state_[i + kShift - kSize]);
    }
    state_[kSize - 1] = twist(state_[kSize - 1], state_[0], state_[kShift - 1]);
    next_ = 0;
  }

  std::array<result_type, kSize> state_;
  std::size_t next_ = kSize;
};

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

// Whether every byte of `text` is ASCII, so that each byte is one code point.
bool isAscii(std::string_view text);

// A string of `length` characters, each drawn independently and uniformly from the code
// points of `charset`, which must not be empty. Positions are drawn first to last.
template <class Urbg>
std::string generateString(std::int64_t length, std::string_view charset, Urbg& g) {
  const auto n = static_cast<std::size_t>(length);
  if (!isAscii(charset)) {
    const std::vector<std::string_view> chars = splitCodePoints(charset);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += chars[uniformBelow(g, chars.size())];
    return out;
  }
  // Every pool of the dialogue is ASCII. The pool and the target are held in locals: a store
  // through a char pointer may alias anything, and would otherwise make the compiler load
  // them again for every character.
  std::string out(n, '\0');
  const char* const pool = charset.data();
  const std::uint64_t size = charset.size();
  char* const target = out.data();
  for (std::size_t i = 0; i < n; ++i) target[i] = pool[uniformBelow(g, size)];
  return out;
}
