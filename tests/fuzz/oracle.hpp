#pragma once

// A second, plainer statement of the reading and number rules, for the fuzz targets to hold
// the program to: the whole input is decoded up front and the rule walks the decoded array,
// where the program streams with one character of look-ahead.
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oracle {

struct Char {
  char32_t code;           // 0xFFFFFFFF for a byte that begins no valid sequence
  std::size_t begin, end;  // its bytes in the input
};

inline std::vector<Char> decode(std::string_view in) {
  std::vector<Char> chars;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char b = byte(i);
    std::size_t n = 0;
    char32_t code = 0;
    if (b < 0x80) {
      n = 1;
      code = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      code = b & 0x07;
    }
    bool valid = n > 0 && i + n <= in.size();
    for (std::size_t k = 1; valid && k < n; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kLeast[n] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) n = 1;
    chars.push_back({valid ? code : 0xFFFFFFFF, i, i + n});
    i += n;
  }
  return chars;
}

inline bool isWhite(char32_t code) {
  static const std::set<char32_t> kWhite = {9,      10,     11,     12,     13,     32,     0x85,
                                            0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                            0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                            0x2029, 0x202F, 0x205F, 0x3000};
  return kWhite.count(code) > 0;
}

// Reads words from a whole input by the reading rule.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in), chars_(decode(in)) {}

  // The next word; nullopt when the input ended before any character of a word.
  std::optional<std::string> read() {
    while (k_ < chars_.size() && isWhite(code(k_))) {
      if (lineEndAt(k_)) return std::string();
      ++k_;
    }
    if (k_ == chars_.size()) return std::nullopt;
    const std::size_t start = k_;
    while (k_ < chars_.size() && !isWhite(code(k_))) ++k_;
    std::string word(in_.substr(chars_[start].begin, chars_[k_ - 1].end - chars_[start].begin));
    while (k_ < chars_.size()) {
      if (lineEndAt(k_)) break;
      if (!isWhite(code(k_++))) break;
    }
    return word;
  }

  // How many bytes of the input have been consumed.
  std::size_t consumed() const { return k_ == 0 ? 0 : chars_[k_ - 1].end; }

 private:
  char32_t code(std::size_t i) const { return chars_[i].code; }
  // Consumes a line end at `i` when there is one there.
  bool lineEndAt(std::size_t i) {
    if (code(i) == U'\n') {
      k_ = i + 1;
      return true;
    }
    if (code(i) == U'\r' && i + 1 < chars_.size() && code(i + 1) == U'\n') {
      k_ = i + 2;
      return true;
    }
    return false;
  }

  std::string_view in_;
  std::vector<Char> chars_;
  std::size_t k_ = 0;
};

inline std::optional<std::int64_t> parse(std::string_view s) {
  std::string_view digits = s;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = s[0] == '+' ? digits : s;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace oracle
