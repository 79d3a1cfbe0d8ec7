#pragma once

#include <memory>

#include "fileoutput.hpp"
#include "stream.hpp"

namespace platform {

// Standard input and output as byte streams with no translation of line ends; each write to
// the output reaches the system before it returns. Where the system's console needs another
// encoding, the text is converted from and to UTF-8 here, so that the rest of the program
// only ever sees UTF-8.
class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  ByteSource& input();
  TextSink& output();

  // Called once, at the end of the run. Where the console was made for the program alone and
  // closes as soon as it exits (a program started from Explorer), shows a blank line and
  // "按任意键退出..." and waits for a key, so that what the run printed can be read; anywhere
  // else, it does nothing.
  void holdUntilKey();

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
};

// The system's file calls, for saving into the real file system.
std::unique_ptr<SaveFileSystem> systemFiles();

}  // namespace platform
