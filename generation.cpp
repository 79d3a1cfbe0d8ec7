#include "generation.hpp"

namespace {

std::string mapAsciiCase(std::string_view pool, char from, char to) {
  std::string out(pool);
  for (char& ch : out) {
    if (ch >= from && ch <= static_cast<char>(from + 25)) ch = static_cast<char>(ch - from + to);
  }
  return out;
}

}  // namespace

std::string_view charsetFor(std::int64_t option) {
  if (option < 1 || option > static_cast<std::int64_t>(kPools.size())) return {};
  return kPools[static_cast<std::size_t>(option - 1)];
}

std::string applyCase(std::string_view pool, std::int64_t caseChoice) {
  switch (caseChoice) {
    case 1:
      return mapAsciiCase(pool, 'a', 'A');
    case 3:
      return std::string(pool) + mapAsciiCase(pool, 'a', 'A');
    default:  // 2, the only other answer that the dialogue takes
      return mapAsciiCase(pool, 'A', 'a');
  }
}

// Without an early exit the compiler checks many bytes at a time: the pool is read once for
// every string drawn.
bool isAscii(std::string_view text) {
  unsigned char bits = 0;
  for (const char ch : text) bits |= static_cast<unsigned char>(ch);
  return bits < 0x80;
}

std::vector<std::string_view> splitCodePoints(std::string_view charset) {
  std::vector<std::string_view> chars;
  for (std::size_t at = 0; at < charset.size();) {
    const auto lead = static_cast<unsigned char>(charset[at]);
    std::size_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (size > charset.size() - at) size = charset.size() - at;
    chars.push_back(charset.substr(at, size));
    at += size;
  }
  return chars;
}
