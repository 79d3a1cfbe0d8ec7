#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "stream.hpp"

// The system's own description of a failed call; nullopt when the call succeeded.
using SysError = std::optional<std::string>;

// The file-system calls that a save makes, one file at a time. The program passes the real
// system; tests pass fakes that fail at any step.
class FileApi {
 public:
  virtual ~FileApi() = default;

  // Creates the file `name`, or truncates it when it exists, and opens it for writing.
  virtual SysError open(const std::string& name) = 0;

  struct Written {
    std::size_t bytes;  // how many bytes from the front of the data were written
    SysError error;
  };
  // Writes some of `data` to the open file: at least one byte, or an error.
  virtual Written write(std::string_view data) = 0;

  // Puts what was written to the open file on storage, and a name that this open made with
  // it. A file that cannot be flushed by its nature, such as a pipe or a device, counts as
  // flushed.
  virtual SysError flush() = 0;

  // Closes the open file.
  virtual SysError close() = 0;

  // The current directory as the system reports it; nullopt when it cannot be read.
  virtual std::optional<std::string> currentDirectory() = 0;
};

// The file's text: the strings in order, joined by line feeds, with none after the last.
std::string fileContent(const std::vector<std::string>& results);

// Writes `results` to `settings.filename` and prints the outcome to `out`: the success and
// path lines, or the one failure line. A failure is reported, never passed on.
void saveResults(const config& settings, const std::vector<std::string>& results, FileApi& files,
                 TextSink& out);
