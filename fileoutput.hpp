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
//
// A save is open, write until all is written, flush, close and commit. Until commit has
// succeeded, whatever was under the name is as it was: the system writes a file of its own
// beside it, or a new file under a name where there was none. (Where the system can only
// write a file in place, as a file of several names, open empties it.) When any step fails,
// discard gives the save up.
class FileApi {
 public:
  virtual ~FileApi() = default;

  // Checks that `name` can be saved to and opens a file to write it: a new one under the
  // name when there is none, and otherwise one that takes the place of the existing file at
  // commit. Only a file on storage can be saved to; a name that is none (a device, a pipe, a
  // link to no file) is refused. Changes no file that was there, but for one that can only
  // be written in place, which it empties.
  virtual SysError open(const std::string& name) = 0;

  struct Written {
    std::size_t bytes;  // how many bytes from the front of the data were written
    SysError error;
  };
  // Writes some of `data` to the open file: at least one byte, or an error.
  virtual Written write(std::string_view data) = 0;

  // Puts what was written to the open file on storage.
  virtual SysError flush() = 0;

  // Closes the open file.
  virtual SysError close() = 0;

  // Puts the closed file under its name, in place of what was there, and the name on
  // storage.
  virtual SysError commit() = 0;

  // Gives the save up after a failed step: closes the open file and removes what this save
  // made. What was under the name stays as it was.
  virtual void discard() = 0;

  // The current directory as the system reports it; nullopt when it cannot be read.
  virtual std::optional<std::string> currentDirectory() = 0;
};

// The file's text: the strings in order, joined by line feeds, with none after the last.
std::string fileContent(const std::vector<std::string>& results);

// Writes `results` to `settings.filename` and prints the outcome to `out`: the success and
// path lines, or the one failure line. A failure is reported, never passed on.
void saveResults(const config& settings, const std::vector<std::string>& results, FileApi& files,
                 TextSink& out);
