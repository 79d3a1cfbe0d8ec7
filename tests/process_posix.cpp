#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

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

// Reads `fd` until `text` ends what was read, or the end; empty `text` reads to the end.
std::string readFd(int fd, std::string_view text) {
  std::string got;
  char ch;
  while (text.empty() || got.size() < text.size() ||
         got.compare(got.size() - text.size(), text.size(), text) != 0) {
    const ssize_t n = ::read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += ch;
  }
  return got;
}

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

std::string ChildProcess::readUntil(std::string_view text) { return readFd(handles_->out, text); }

std::string ChildProcess::readErrors() { return readFd(handles_->err, {}); }

int ChildProcess::wait() {
  const int status = waitFor(handles_->pid);
  handles_->pid = -1;
  return status;
}
