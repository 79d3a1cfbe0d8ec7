#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream.hpp"

// Whether the code point counts as white space when reading answers.
bool isWhiteSpace(char32_t code);

// Parses an optional sign followed by one or more ASCII digits and nothing else. Returns
// nullopt for any other text and for values outside the signed 64-bit range.
std::optional<std::int64_t> parseNumber(std::string_view text);

// Reads answers one word at a time from a UTF-8 byte stream.
//
// A word is read by skipping white space (an empty word when a line end comes first), taking
// the characters up to the next white space, and then consuming white space up to and
// including the line end; when a character that is not white space comes first, that one
// character is consumed and the rest of the line is left for the next read. A line end is a
// line feed, or a carriage return directly followed by one.
//
// The reader never looks past a line end, so a prompt printed before each read is seen
// before the program waits for its answer.
class WordReader {
 public:
  explicit WordReader(ByteSource& in) : in_(in) {}

  // The next word, possibly empty; nullopt when the input ended before any character of a
  // word. Every read after the end of the input gives nullopt again.
  std::optional<std::string> read();

 private:
  // One character: its bytes as read and its code point, kNotAChar for a byte that begins no
  // valid sequence. kNotAChar is no code point, so it is never white space.
  struct Char {
    char32_t code;
    std::array<char, 4> bytes;
    int size;
  };
  static constexpr char32_t kNotAChar = 0xFFFFFFFF;

  const Char* peek();
  void consume() { ahead_.reset(); }
  bool consumeLineEnd(const Char& c);
  int nextByte();
  Char decode(int lead);

  ByteSource& in_;
  std::optional<Char> ahead_;
  // Bytes read past a byte that began no valid sequence, to be decoded again, oldest first.
  std::array<unsigned char, 4> pending_{};
  int pendingBegin_ = 0;
  int pendingEnd_ = 0;
};
