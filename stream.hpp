#pragma once

// The program's own byte streams. They stand where std::streambuf and std::ostream would,
// because every standard stream sets up the C++ locale when it is made, which costs a
// static build more memory than the whole rest of a run.

#include <cstddef>
#include <string_view>

// Bytes read one at a time through a buffer that the source fills.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The next byte, 0 to 255, or -1 at the end of the input. Once the source has reported
  // its end, every later call gives -1 again without asking it: a terminal reports the end
  // once for each Ctrl+D, and would otherwise make the user end the input again and again.
  int next() {
    if (at_ == end_) {
      if (ended_) return -1;
      if (!refill()) {
        ended_ = true;
        return -1;
      }
    }
    return static_cast<unsigned char>(*at_++);
  }

 protected:
  // Makes the next bytes of the input available through setBuffer; false at its end. It is
  // not called again after it has returned false.
  virtual bool refill() = 0;
  void setBuffer(const char* begin, const char* end) {
    at_ = begin;
    end_ = end;
  }

 private:
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
};

// Text shown to the user. Each write is delivered whole before it returns, so that whoever
// writes decides what is seen when; the dialogue writes each prompt with what precedes it.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
};

// Writes the whole of `data` through `writeSome(rest)`, which writes the front of `rest` and
// returns how many units it wrote, at most rest.size(), or 0 when it fails; again after each
// partial write. False when a write failed: its error is where writeSome leaves it.
template <class Unit, class WriteSome>
bool writeAll(std::basic_string_view<Unit> data, WriteSome writeSome) {
  while (!data.empty()) {
    const std::size_t written = writeSome(data);
    if (written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}
