#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "fileoutput.hpp"

// A file system in memory whose calls fail where a test says.
class FakeFiles : public FileApi {
 public:
  SysError openError, writeError, flushError, closeError;
  std::size_t writeLimit = 0;         // most bytes a write takes; 0 for no limit
  std::size_t writesBeforeError = 0;  // writes that succeed before writeError is returned
  std::optional<std::string> directory = "/home/user";

  std::string opened;   // the name of the last file opened
  std::string written;  // what was written to it
  bool isOpen = false;
  int closes = 0;
  int misuses = 0;    // writes, flushes or closes with no file open
  std::string calls;  // a letter for each call in order: open, write, flush, close

  SysError open(const std::string& name) override {
    calls += 'o';
    if (openError) return openError;
    opened = name;
    written.clear();
    isOpen = true;
    return std::nullopt;
  }
  Written write(std::string_view data) override {
    calls += 'w';
    if (!isOpen) ++misuses;
    if (writeError && writesBeforeError-- == 0) return {0, writeError};
    const std::size_t n = writeLimit == 0 ? data.size() : std::min(writeLimit, data.size());
    written.append(data.substr(0, n));
    return {n, std::nullopt};
  }
  SysError flush() override {
    calls += 'f';
    if (!isOpen) ++misuses;
    return flushError;
  }
  SysError close() override {
    calls += 'c';
    if (!isOpen) ++misuses;
    ++closes;
    isOpen = false;
    return closeError;
  }
  std::optional<std::string> currentDirectory() override { return directory; }
};
