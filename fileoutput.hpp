#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.hpp"

// The system's own description of a failed call; nullopt when the call succeeded.
using SysError = std::optional<std::string>;

// The file-system calls of one save, which the save's policy (saveResults) drives in order.
// The program passes the real system; tests pass fakes, or the system with calls that fail.
// No call changes what is under the name but write and place, and undo puts that back.
class FileApi {
 public:
  virtual ~FileApi() = default;

  // What is under a name.
  enum class Found {
    kNothing,  // no file
    kFile,     // a file that a new one can take the place of
    kFixed,    // a file that only a write in place keeps what it is: one of several names, a
               // mount point, one whose owner or attributes a new file cannot have
  };
  struct Look {
    Found found;
    SysError error;  // set when the name cannot be saved to; found is then kNothing
  };

  // Checks that `name` can be saved to and opens the file under it, if any, changing nothing.
  // Only a regular file on storage can be saved to: a device, a pipe, a link to no file, a
  // check that cannot be made are refused.
  virtual Look look(const std::string& name) = 0;

  // Makes the file that the strings are written to beside the name, in the same folder: a
  // new one, or for a file that was there one with all that it is. Returns kFixed, having
  // made nothing, where the new file cannot be all that the old one is; kNothing otherwise.
  virtual Look makeBeside() = 0;

  // For a file written in place: makes a copy of its bytes beside it, on storage, and opens
  // the file to be written from its start. Refuses the program's own output.
  virtual SysError keepCopy() = 0;

  struct Written {
    std::size_t bytes;  // how many bytes from the front of the data were written
    SysError error;
  };
  // Writes some of `data` to the open file: at least one byte, or an error.
  virtual Written write(std::string_view data) = 0;

  // Ends the file written in place after its first `size` bytes.
  virtual SysError cut(std::size_t size) = 0;

  // Puts what was written to the open file on storage.
  virtual SysError flush() = 0;

  // Closes the open file.
  virtual SysError close() = 0;

  // Gives the closed file made beside the name that name: in place of the file there, or
  // where there was none without replacing one made in between; then puts the name on
  // storage.
  virtual SysError place() = 0;

  // Ends a save that succeeded: removes what the save made that is left (the copy).
  virtual void finish() = 0;

  // Gives the save up after a failed step: puts back what was under the name (the old file,
  // or the copy's bytes into a file written in place) and removes what this save made. A copy
  // whose bytes could not be put back is kept.
  virtual void undo() = 0;

  // The current directory as the system reports it; nullopt when it cannot be read.
  virtual std::optional<std::string> currentDirectory() = 0;
};

// The file's text: the strings in order, joined by line feeds, with none after the last.
std::string fileContent(const std::vector<std::string>& results);

// A save that put the file on storage under its name.
struct Saved {
  std::string name;                      // the name saved to, as typed
  std::optional<std::string> directory;  // the current directory, when the system can tell it
};
// A save that failed, having left what was under the name as it was.
struct SaveFailed {
  std::string_view operation;  // the step that failed: "open", "write" or "close"
  std::string name;            // the name saved to, as typed
  std::string message;         // the system's description of the failure
};
using SaveOutcome = std::variant<Saved, SaveFailed>;

// Writes `results` to `settings.filename`. A failure is returned, never thrown.
SaveOutcome saveResults(const config& settings, const std::vector<std::string>& results,
                        FileApi& files);
