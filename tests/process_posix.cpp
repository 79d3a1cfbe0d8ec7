#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.hpp"

struct ChildProcess::Handles {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's line of /proc/PID/stat from its state on: the fields after its name, which
// stands in parentheses.
std::string statusFields(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close == std::string::npos ? std::string() : text.substr(close + 2);
}

// How long a child may stay silent, or go on after its output ended, before the test takes it
// for hung: far beyond any run of the program, under valgrind or an emulator on a busy
// machine included.
constexpr auto kHang = std::chrono::seconds(60);
constexpr auto kTick = std::chrono::milliseconds(10);

}  // namespace

int startWith(const std::vector<std::string>& command, const std::string& workdir, int in, int out,
              int err) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // An ignored signal stays ignored across exec: the child starts as from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    // Copied up out of the way first, so that no dup2 below overwrites a descriptor that a
    // later one still needs.
    const int ends[] = {::fcntl(in, F_DUPFD, 3), ::fcntl(out, F_DUPFD, 3),
                        ::fcntl(err, F_DUPFD, 3)};
    for (int fd = 0; fd < 3; ++fd) ::dup2(ends[fd], fd);
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    // Every descriptor above the three standard ones is closed on exec.
    for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int waitFor(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int exitStatus(int pid) {
  for (auto waited = kTick * 0; waited < kHang; waited += kTick) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(kTick);
  }
  ::kill(pid, SIGKILL);
  ADD_FAILURE() << "the program was still running";
  return waitFor(pid);
}

std::string readUntil(int fd, std::string_view text) {
  std::string got;
  char ch;
  // A byte at a time: what follows `text` is left for the next read.
  while (text.empty() || got.size() < text.size() ||
         got.compare(got.size() - text.size(), text.size(), text) != 0) {
    pollfd ready{fd, POLLIN, 0};
    const int polled =
        ::poll(&ready, 1, std::chrono::duration_cast<std::chrono::milliseconds>(kHang).count());
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t n = ::read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += ch;
  }
  return got;
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& workdir,
                           Output output)
    : handles_(std::make_unique<Handles>()) {
  // A child that ends before reading all its input must not end the test with it.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  if (output == Output::kNoReader) closeFd(out[0]);
  const int pid = startWith(command, workdir, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  *handles_ = {pid, in[1], out[0], err[0]};
}

ChildProcess::~ChildProcess() {
  closeFd(handles_->in);
  closeFd(handles_->out);
  closeFd(handles_->err);
  if (handles_->pid > 0) wait();
}

void ChildProcess::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(handles_->in, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child stopped reading
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::closeInput() { closeFd(handles_->in); }

std::string ChildProcess::readUntil(std::string_view text) {
  return ::readUntil(handles_->out, text);
}

std::string ChildProcess::readErrors() { return ::readUntil(handles_->err, {}); }

int ChildProcess::wait() {
  const int status = exitStatus(handles_->pid);
  handles_->pid = -1;
  return status;
}

PipedRun::PipedRun(const std::vector<std::string>& command, const std::string& workdir, int in,
                   int out) {
  // A child that ends before it has read all its input must not end the test with it.
  ::signal(SIGPIPE, SIG_IGN);
  int err[2];
  if (::pipe(err) != 0) throw std::runtime_error("pipe");
  pid_ = startWith(command, workdir, in, out, err[1]);
  ::close(in);
  ::close(out);
  ::close(err[1]);
  err_ = err[0];
}

PipedRun::~PipedRun() {
  if (pid_ > 0) finish();
}

int PipedRun::finish() {
  EXPECT_EQ(::readUntil(err_, {}), "") << "nothing goes to standard error";
  ::close(err_);
  const int status = exitStatus(pid_);
  pid_ = -1;
  return status;
}

bool PipedRun::waitUntilAsleep() const {
  for (auto waited = kTick * 0; waited < kHang; waited += kTick) {
    if (statusFields(pid_).rfind("S ", 0) == 0) return true;
    std::this_thread::sleep_for(kTick);
  }
  return false;
}

long PipedRun::ticksUsed() const {
  // utime and stime, the 12th and 13th fields from the state on.
  std::istringstream fields(statusFields(pid_));
  std::vector<std::string> field;
  for (std::string word; fields >> word;) field.push_back(word);
  return field.size() > 12 ? std::stol(field[11]) + std::stol(field[12]) : -1;
}
