#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "stream.hpp"

// Input from a string, handed to the reader `chunk` bytes at a time.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string text, std::size_t chunk = std::string::npos)
      : text_(std::move(text)), chunk_(chunk) {}

  // How many bytes the reader has been given so far.
  std::size_t given() const { return given_; }

 protected:
  bool refill() override {
    if (given_ == text_.size()) return false;
    const std::size_t n = std::min(chunk_, text_.size() - given_);
    setBuffer(text_.data() + given_, text_.data() + given_ + n);
    given_ += n;
    return true;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t given_ = 0;
};

// Output gathered in a string, with the number of writes that made it.
class StringSink : public TextSink {
 public:
  std::string text;
  int writes = 0;
  void write(std::string_view t) override {
    text.append(t);
    ++writes;
  }
};
