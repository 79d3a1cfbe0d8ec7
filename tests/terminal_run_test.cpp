// The built program's standard input and output on Linux: at a terminal of its own, and on
// pipes that are non-blocking, that stay full, or that a signal interrupts the wait of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

class TerminalRun : public ProgramTest {};

// The program at a terminal of its own, a pseudo-terminal that reads a line at a time, with
// its echo off, so that only the program's own output is read, and its line ends as written.
class Terminal {
 public:
  explicit Terminal(const std::string& workdir) {
    int side = -1;
    if (::openpty(&terminal_, &side, nullptr, nullptr, nullptr) != 0 ||
        ::tcgetattr(side, &modes_) != 0) {
      throw std::runtime_error("openpty");
    }
    modes_.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    modes_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(side, TCSANOW, &modes_) != 0) throw std::runtime_error("tcsetattr");
    pid_ = startWith(programCommand(), workdir, side, side, side);
    ::close(side);
  }
  ~Terminal() { ::close(terminal_); }

  char endKey() const { return static_cast<char>(modes_.c_cc[VEOF]); }
  void type(std::string_view keys) {
    ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string readUntil(std::string_view text) { return ::readUntil(terminal_, text); }
  int exitStatus() { return ::exitStatus(pid_); }

 private:
  int terminal_ = -1;
  termios modes_{};
  int pid_ = -1;
};

// At a terminal, Ctrl+D after a word hands the word over, and a second Ctrl+D ends the
// input, once: the terminal does not say it again, so the program must remember it.
TEST_F(TerminalRun, TheEndOfATerminalsInputStaysEnded) {
  Terminal run(dir_.string());
  EXPECT_EQ(run.readUntil(kLength), kLength);
  run.type(std::string("12") + run.endKey() + run.endKey());
  EXPECT_EQ(run.readUntil(kEnded), kCompositionMenu + kComposition + kEnded);
  EXPECT_EQ(run.exitStatus(), 1);
}

// At a terminal, Enter alone is a read of one byte: an empty answer, asked again, not the
// end of the input.
TEST_F(TerminalRun, EnterAloneAtATerminalIsAskedAgain) {
  Terminal run(dir_.string());
  EXPECT_EQ(run.readUntil(kLength), kLength);
  run.type("\n");
  EXPECT_EQ(run.readUntil(kLength), kLengthError + kLength);
  for (const std::string_view answer : {"3\n", "1\n", "1\n", "2\n", "1\n"}) run.type(answer);
  listedAfterQuestions(kLength + run.readUntil({}), 2, 3, kDigits);
  EXPECT_EQ(run.exitStatus(), 0);
}

// A parent may hand over a non-blocking output that a slow reader drains: the program waits
// until the pipe has room, without spinning, and the listing arrives whole. While the pipe
// stays full for half a second, a program that polls uses no processor time, and one that
// retries at once uses all of it.
TEST_F(TerminalRun, ANonBlockingOutputGetsTheWholeListing) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_GE(::fcntl(out[1], F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string answers = "1024\n7\n3\n30\n1\n";
  ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(in[1]);
  PipedRun run(programCommand(), dir_.string(), in[0], out[1]);
  char buffer[1024];
  // The first bytes of the listing, which is written once every string is drawn: from then
  // on the program has nothing to do but write, and wait while the pipe is full.
  std::string got;
  ssize_t n = 0;
  while (got.find(texts::kHeading) == std::string::npos &&
         (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(got.find(texts::kHeading), std::string::npos) << got;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = run.ticksUsed();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long used = run.ticksUsed() - before;
  EXPECT_GE(before, 0) << "no processor time of the program to read";
  EXPECT_LT(used * 1000 / ::sysconf(_SC_CLK_TCK), 100) << "the program spins while it waits";
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 0);
  listedAfterQuestions(got, 30, 1024, kMixedAll);
}

// A non-blocking input that has nothing yet is not its end: the program waits for the
// answers that the test gives one at a time, each once the program sleeps for it.
TEST_F(TerminalRun, ANonBlockingInputIsWaitedFor) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  PipedRun run(programCommand(), dir_.string(), in[0], out[1]);
  for (const std::string answer : {"12\n", "7\n", "3\n", "5\n", "1\n"}) {
    // Each answer comes once the program waits for it, having found the input empty.
    ASSERT_TRUE(run.waitUntilAsleep()) << "the program does not wait for its input";
    ASSERT_EQ(::write(in[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  }
  ::close(in[1]);
  const std::string got = readUntil(out[0], {});
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 0);
  listedAfterQuestions(got, 5, 12, kMixedAll);
}

// A wait for a non-blocking input or output that a signal interrupts, here made to by strace,
// is waited again: the run neither ends its input there nor waits for ever.
TEST_F(TerminalRun, AnInterruptedWaitIsWaitedAgain) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  if (std::getenv("RANDSTR_WRAPPER") != nullptr) GTEST_SKIP() << "strace would trace the emulator";
  int in[2], out[2], err[2];
  ASSERT_TRUE(::pipe(in) == 0 && ::pipe(out) == 0 && ::pipe(err) == 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  const std::string log = (dir_ / "trace").string();
  std::vector<std::string> command = {strace, "-qq",        "-o", log,
                                      "-e",   "trace=poll", "-e", "inject=poll:error=EINTR:when=1"};
  for (const std::string& word : programCommand()) command.push_back(word);
  ::signal(SIGPIPE, SIG_IGN);
  const int pid = startWith(command, dir_.string(), in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const std::string answers = "12\n7\n3\n5\n1\n";
  // The program finds nothing to read, waits, and is interrupted before the answers come.
  for (int i = 0; i < 1000 && file("trace").find("INJECTED") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(file("trace").find("INJECTED"), std::string::npos) << "the wait was not interrupted";
  ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(in[1]);
  const std::string got = readUntil(out[0], {});
  ::close(out[0]);
  ::close(err[0]);  // where a leak checker reports that it cannot work under strace
  exitStatus(pid);
  listedAfterQuestions(got, 5, 12, kMixedAll);
}

// A non-blocking input whose writer pauses, until the program has found nothing to read and
// waits, and then closes it, ends there: the run ends with the input instead of waiting for
// more.
TEST_F(TerminalRun, ANonBlockingInputEndsWhenItsWriterCloses) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  PipedRun run(programCommand(), dir_.string(), in[0], out[1]);
  ASSERT_EQ(::write(in[1], "12\n", 3), 3);
  EXPECT_EQ(readUntil(out[0], kComposition), kLength + kCompositionMenu + kComposition);
  EXPECT_TRUE(run.waitUntilAsleep()) << "the program does not wait for more input";
  ::close(in[1]);
  EXPECT_EQ(readUntil(out[0], {}), kEnded);
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 1);
}

// A read error, here from a directory given as standard input, ends the input.
TEST_F(TerminalRun, AReadErrorEndsTheInput) {
  const int in = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(in, 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  PipedRun run(programCommand(), dir_.string(), in, out[1]);
  EXPECT_EQ(readUntil(out[0], {}), kLength + kEnded);
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 1);
}

}  // namespace
