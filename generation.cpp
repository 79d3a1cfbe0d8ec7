/*
 * Maps a composition option to its character pool and applies the case mode to it by shifting an
 * ASCII letter range.
 */
#include "generation.hpp"

namespace {

std::string mapAsciiCase(std::string_view pool, char from, char to) {
  std::string out(pool);
  for (char& ch : out) {
    // Each of the 26 letters from `from` moves by one offset, so 'c' becomes 'c' - 'a' + 'A',
    // which is 'C'; digits and symbols stay as they are.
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
      // Option 4's 36 characters become 72, because its digits appear again in the upper-case
      // half.
      return std::string(pool) + mapAsciiCase(pool, 'a', 'A');
    default:  // 2, the only other answer that the dialogue takes
      return mapAsciiCase(pool, 'A', 'a');
  }
}
