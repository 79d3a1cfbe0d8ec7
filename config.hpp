#pragma once

#include <cstdint>
#include <string>

// The answers of one run, filled in question order by the dialogue.
struct config {
  std::int64_t length = 0;  // characters per string, 1 to 1024
  std::string charset;      // the character pool after the case mode
  std::int64_t count = 0;   // number of strings, 1 to 30
  bool toFile = false;      // true when the strings are saved instead of listed
  std::string filename;     // the output file's name, set only when toFile is true
};
