#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A child process whose standard input, output and error are pipes held by the test.
class ChildProcess {
 public:
  // Whether the test reads the child's standard output, or its reader is gone before the
  // child starts, as when the output is piped into a program that has already ended.
  enum class Output { kRead, kNoReader };

  // Starts `command`, a program and its arguments, in the directory `workdir`.
  ChildProcess(const std::vector<std::string>& command, const std::string& workdir,
               Output output = Output::kRead);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write(std::string_view data);
  void closeInput();

  // Reads standard output until what was read so far ends with `text`, or the output ends.
  // Returns everything read since the previous read.
  std::string readUntil(std::string_view text);
  // Reads standard output to its end.
  std::string readAll() { return readUntil({}); }
  // Reads standard error to its end.
  std::string readErrors();
  // Waits for the process to end and returns its exit status.
  int wait();

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

struct RunResult {
  std::string out;
  std::string err;
  int status;
};

// Runs `command` in `workdir` with `input` as its whole standard input.
RunResult runProgram(const std::vector<std::string>& command, std::string_view input,
                     const std::string& workdir);

#ifndef _WIN32
// Starts `command` in `workdir` with copies of `in`, `out` and `err` as its standard input,
// output and error, and with SIGPIPE at its default, as a shell starts it; the caller keeps
// its own descriptors. Returns the child's process id.
int startWith(const std::vector<std::string>& command, const std::string& workdir, int in, int out,
              int err);
// Waits for the process `pid` to end and returns its exit status, 128 + the signal's number
// when a signal ended it.
int waitFor(int pid);
#endif
