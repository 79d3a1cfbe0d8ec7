#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.hpp"

// The system's own description of a failed call; nullopt when the call succeeded.
using MaybeError = std::optional<std::string>;

// The file-system calls of one save, which saveResults drives in order; tests pass fakes.
// Only write and place change what is under the name, and undo puts it back.
class SaveFileSystem {
 public:
  virtual ~SaveFileSystem() = default;

  // What is under a name.
  enum class Found {
    kNothing,  // no file
    kFile,     // a file that a new one can take the place of
    kFixed,    // a file that keeps what it is only written in place, such as one of two names
  };
  struct Look {
    Found found;
    MaybeError error;  // set when the name cannot be saved to; found is then kNothing
  };

  // Checks, changing nothing, that `name` is a regular file on storage or no file, and opens
  // the file under it; whatever else, or a check that cannot be made, is refused.
  virtual Look look(const std::string& name) = 0;

  // Makes the file to write beside the name, in its folder, with all that a file there is;
  // kFixed, having made nothing, where a new file cannot be all that; kNothing otherwise.
  virtual Look makeBeside() = 0;

  // For a file written in place: copies its bytes beside it, on storage, and opens it to be
  // written from its start. Refuses the program's own output.
  virtual MaybeError keepCopy() = 0;

  struct Written {
    std::size_t bytes;  // how many bytes from the front of the data were written
    MaybeError error;
  };
  // Writes some of `data` to the open file: at least one byte, or an error.
  virtual Written write(std::string_view data) = 0;

  // Ends the file written in place after its first `size` bytes.
  virtual MaybeError cut(std::size_t size) = 0;

  // Puts what was written to the open file on storage.
  virtual MaybeError flush() = 0;

  // Closes the open file.
  virtual MaybeError close() = 0;

  // Gives the closed file made beside the name that name: in place of the file there, or,
  // where there was none, without replacing one made in between; then puts it on storage.
  virtual MaybeError place() = 0;

  // Ends a save that succeeded: removes what the save made that is left (the copy).
  virtual void finish() = 0;

  // Gives the save up after a failed step: puts back what was under the name and removes what
  // the save made, but for a copy whose bytes could not be put back.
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
                        SaveFileSystem& files);
