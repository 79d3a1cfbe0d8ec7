#include "input.hpp"

#include <limits>

namespace {

// Length of the well-formed UTF-8 sequence that `lead` may begin, 0 if it begins none.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow `lead` as the second byte of a well-formed sequence. The narrower
// ranges exclude overlong forms, surrogates and code points above U+10FFFF.
bool validSecond(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return b >= 0x80 && b <= 0xBF;
  }
}

bool validContinuation(unsigned char lead, int index, unsigned char b) {
  return index == 1 ? validSecond(lead, b) : (b >= 0x80 && b <= 0xBF);
}

char32_t codePoint(const unsigned char* bytes, int size) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = bytes[0] & kLeadMask[size];
  for (int i = 1; i < size; ++i) code = (code << 6) | (bytes[i] & 0x3F);
  return code;
}

}  // namespace

bool isWhiteSpace(char32_t code) {
  switch (code) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return code >= 0x2000 && code <= 0x200A;
  }
}

std::optional<std::int64_t> parseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude is gathered unsigned, so that the most negative value, whose magnitude
  // exceeds the largest positive one by 1, needs no special case.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // -(m - 1) - 1 stays in range even for the most negative value.
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

int WordReader::nextByte() {
  if (pendingBegin_ != pendingEnd_) return pending_[pendingBegin_++];
  return in_.next();
}

WordReader::Char WordReader::decode(int lead) {
  Char c{kNotAChar, {static_cast<char>(lead)}, 1};
  const auto leadByte = static_cast<unsigned char>(lead);
  const int size = sequenceLength(leadByte);
  if (size == 0) return c;
  std::array<unsigned char, 4> seq{leadByte};
  int got = 1;
  bool valid = true;
  while (valid && got < size) {
    const int b = nextByte();
    if (b < 0) {
      valid = false;
      break;
    }
    seq[got] = static_cast<unsigned char>(b);
    valid = validContinuation(leadByte, got, seq[got]);
    ++got;
  }
  if (valid) {
    c.code = codePoint(seq.data(), size);
    for (int i = 0; i < size; ++i) c.bytes[i] = static_cast<char>(seq[i]);
    c.size = size;
    return c;
  }
  // Only the lead byte is taken; the bytes read after it begin the next characters. They are
  // put before whatever was still pending, which they were read ahead of.
  std::array<unsigned char, 4> rest{};
  int n = 0;
  for (int i = 1; i < got; ++i) rest[n++] = seq[i];
  while (pendingBegin_ != pendingEnd_) rest[n++] = pending_[pendingBegin_++];
  pending_ = rest;
  pendingBegin_ = 0;
  pendingEnd_ = n;
  return c;
}

const WordReader::Char* WordReader::peek() {
  if (!ahead_) {
    const int lead = nextByte();
    if (lead < 0) return nullptr;
    ahead_ = decode(lead);
  }
  return &*ahead_;
}

// Consumes `c`, already peeked, and says whether it ended a line. After a carriage return
// this looks at one more character, which it consumes only when it is the line feed.
bool WordReader::consumeLineEnd(const Char& c) {
  const char32_t code = c.code;
  consume();
  if (code == U'\n') return true;
  if (code != U'\r') return false;
  const Char* next = peek();
  if (next == nullptr || next->code != U'\n') return false;
  consume();
  return true;
}

std::optional<std::string> WordReader::read() {
  for (;;) {
    const Char* c = peek();
    if (c == nullptr) return std::nullopt;
    if (!isWhiteSpace(c->code)) break;
    if (consumeLineEnd(*c)) return std::string();
  }
  std::string word;
  for (const Char* c = peek(); c != nullptr && !isWhiteSpace(c->code); c = peek()) {
    word.append(c->bytes.data(), static_cast<std::size_t>(c->size));
    consume();
  }
  for (const Char* c = peek(); c != nullptr; c = peek()) {
    const bool white = isWhiteSpace(c->code);
    if (consumeLineEnd(*c) || !white) break;
  }
  return word;
}
