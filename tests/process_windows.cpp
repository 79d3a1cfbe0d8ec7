/*
 * Starts child processes on Windows with pipes for their standard streams. A ChildProcess keeps
 * the process handle and the test's end of each pipe in Handles. It writes input through `in` and
 * reads `out` and `err` one byte at a time. wait() is the last step: it closes the process handle.
 * runWithOutput writes the whole input before the child starts and sends its standard error to
 * NUL.
 */
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "process.hpp"

// The test's ends of the pipes and the child's process handle; nullptr marks one closed, or a
// process already waited for.
struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};

namespace {

// The first call passes no buffer and returns the count of UTF-16 units, which sizes `wide`; the
// second call fills it. Empty text gives an empty result.
std::wstring toWide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

void closeHandle(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

// Makes a pipe whose `childEnd` (0 read, 1 write) is inherited and whose other end is not.
void makePipe(HANDLE ends[2], int childEnd) {
  // The whole pipe is made inheritable, then the test's end is made not to be. If the child also
  // held the write end of its own input, its reads would never reach the end. For example,
  // makePipe(in, 0) hands on ends[0] only.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) throw std::runtime_error("CreatePipe");
  SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0);
}

// A byte at a time, so that what follows `text` stays in the pipe. The loop stops on a failed read
// or a zero-byte read, which is what the pipe gives once every write end is closed.
std::string readHandle(HANDLE h, std::string_view text) {
  std::string got;
  char ch;
  DWORD n = 0;
  while (text.empty() || got.size() < text.size() ||
         got.compare(got.size() - text.size(), text.size(), text) != 0) {
    if (!ReadFile(h, &ch, 1, &n, nullptr) || n == 0) break;
    got += ch;
  }
  return got;
}

// The command line of `command`: the arguments of the tests hold no quotation marks, so
// quoting each one suffices.
std::wstring commandLine(const std::vector<std::string>& command) {
  std::wstring line;
  // {"a b", "c"} gives "a b" "c", each argument in quotation marks, with one blank between them.
  for (const std::string& arg : command)
    line += (line.empty() ? L"\"" : L" \"") + toWide(arg) + L"\"";
  return line;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& workdir,
                           Output output)
    : handles_(std::make_unique<Handles>()) {
  HANDLE in[2], out[2], err[2];
  makePipe(in, 0);
  makePipe(out, 1);
  makePipe(err, 1);
  // Closing the read end before the start means the child's writes find no reader.
  if (output == Output::kNoReader) closeHandle(out[0]);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in[0];
  startup.hStdOutput = out[1];
  startup.hStdError = err[1];
  PROCESS_INFORMATION info{};
  std::wstring line = commandLine(command);
  const std::wstring dir = toWide(workdir);
  // Under Wine a start has been seen to fail, once in many thousands, before the program ran any
  // of its code. Such a start is tried again, twice at most, and the error is written to the
  // test's log; a start that keeps failing fails the test with the system's error code.
  for (int attempt = 1;; ++attempt) {
    // Handle inheritance is on, so the three standard handles reach the child; only the ends
    // marked inheritable go with them.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                       &startup, &info)) {
      break;
    }
    const DWORD error = GetLastError();
    if (attempt == 3) throw std::runtime_error("CreateProcessW: error " + std::to_string(error));
    std::fprintf(stderr, "CreateProcessW failed with error %lu; starting again\n", error);
    Sleep(100);
  }
  // The child's ends are closed in the test. While out[1] stayed open here, readAll would never
  // see the output end.
  CloseHandle(info.hThread);
  CloseHandle(in[0]);
  CloseHandle(out[1]);
  CloseHandle(err[1]);
  *handles_ = {info.hProcess, in[1], out[0], err[0]};
}

ChildProcess::~ChildProcess() {
  closeHandle(handles_->in);
  closeHandle(handles_->out);
  closeHandle(handles_->err);
  // The pipes are closed first, so that a child blocked on one of them ends before the wait.
  if (handles_->process != nullptr) wait();
}

void ChildProcess::write(std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    // A failed write, or one that puts nothing, is taken to mean that the child has gone.
    if (!WriteFile(handles_->in, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) ||
        put == 0) {
      return;  // the child stopped reading
    }
    data.remove_prefix(put);
  }
}

void ChildProcess::closeInput() { closeHandle(handles_->in); }

std::string ChildProcess::readUntil(std::string_view text) {
  return readHandle(handles_->out, text);
}

std::string ChildProcess::readErrors() { return readHandle(handles_->err, {}); }

int ChildProcess::wait() {
  // There is no time limit here. Closing the handle makes the destructor skip a second wait.
  WaitForSingleObject(handles_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(handles_->process, &code);
  closeHandle(handles_->process);
  return static_cast<int>(code);
}

int runWithOutput(const std::vector<std::string>& command, const std::string& workdir,
                  std::string_view input, void* output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = nullptr, typed = nullptr;
  if (!CreatePipe(&in, &typed, &inherit, 0)) return -1;
  SetHandleInformation(typed, HANDLE_FLAG_INHERIT, 0);
  DWORD put = 0;
  // The whole input is written and its write end closed before the start, so the child reads to
  // the end of the input.
  WriteFile(typed, input.data(), static_cast<DWORD>(input.size()), &put, nullptr);
  CloseHandle(typed);
  const HANDLE none = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = output;
  startup.hStdError = none;
  std::wstring line = commandLine(command);
  const std::wstring dir = toWide(workdir);
  PROCESS_INFORMATION info{};
  // Stays -1 when the process cannot be started.
  DWORD status = static_cast<DWORD>(-1);
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                     &startup, &info)) {
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(in);
  CloseHandle(none);
  return static_cast<int>(status);
}
