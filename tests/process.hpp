#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A child process whose standard input, output and error are pipes held by the test.
// (Linux: a read that gets nothing for a minute ends, and a child that has not exited a
// minute after its output ended is killed and fails the test: a hang ends the test instead
// of stopping it.)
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
  // Waits for the process to end and returns its exit status, 128 + the signal's number on
  // Linux when a signal ended it.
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

#ifdef _WIN32
// Runs `command` in `workdir` with `input` as its standard input and `output`, an inheritable
// handle of a file, as its standard output, as a shell's redirection gives it; standard error
// goes nowhere. Returns the exit status.
int runWithOutput(const std::vector<std::string>& command, const std::string& workdir,
                  std::string_view input, void* output);
#else
// Starts `command` in `workdir` with copies of `in`, `out` and `err` as its standard input,
// output and error, and with SIGPIPE at its default, as a shell starts it; the caller keeps
// its own descriptors. Returns the child's process id.
int startWith(const std::vector<std::string>& command, const std::string& workdir, int in, int out,
              int err);
// Waits for the process `pid` to end and returns its exit status, 128 + the signal's number
// when a signal ended it.
int waitFor(int pid);
// As waitFor, for a minute at the most: a process still running then is killed, and the
// test fails.
int exitStatus(int pid);
// Reads `fd` until what was read ends with `text` (empty: to the end), the end, or a minute
// without a byte: a program that waits for more input ends the read instead of hanging the test.
std::string readUntil(int fd, std::string_view text);

// A child process started with the descriptors `in` and `out`, which it takes from the caller
// and closes, as its standard input and output, and with a pipe as its standard error, which
// must stay empty.
class PipedRun {
 public:
  PipedRun(const std::vector<std::string>& command, const std::string& workdir, int in, int out);
  ~PipedRun();
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  // The exit status, after standard error was found empty.
  int finish();
  // Waits, a minute at the most, until the child sleeps in a call, as in a poll that waits
  // for more input. False when it never does.
  bool waitUntilAsleep() const;
  // The processor time that the child has used so far, user and system, in clock ticks; -1
  // when it cannot be read.
  long ticksUsed() const;

 private:
  int pid_ = -1;
  int err_ = -1;
};
#endif
