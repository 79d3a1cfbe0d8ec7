// The dialogue of the built program, run with a scripted standard input: what it prints, byte
// for byte, with the random strings checked by their shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

class DialogueRun : public ProgramTest {};

TEST_F(DialogueRun, TypicalRunListsFiveStrings) {
  const RunResult r = run("12\n7\n3\n5\n1\n");
  EXPECT_EQ(r.status, 0);
  listedAfterQuestions(r.out, 5, 12, kMixedAll);
}

TEST_F(DialogueRun, InvalidAnswersAreAskedAgainWithTheMenusOnce) {
  const RunResult r = run("abc\n0\r\n1\n8\n1\n1\n1\n2\n");
  const std::string expected = kLength + kLengthError + kLength + kLengthError + kLength +
                               kCompositionMenu + kComposition + kCompositionError + kComposition +
                               kCaseMenu + kCase + kCount + kOutputMenu + kOutput + kFilename;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 0);
}

TEST_F(DialogueRun, EndOfInputAtAQuestionEndsTheRun) {
  const RunResult r = run("12\n7\n");
  EXPECT_EQ(r.out, kLength + kCompositionMenu + kComposition + kCaseMenu + kCase + kEnded);
  EXPECT_EQ(r.status, 1);
}

TEST_F(DialogueRun, PromptsAppearOnAPipeBeforeTheAnswer) {
  ChildProcess child(programCommand(), dir_.string());
  EXPECT_EQ(child.readUntil(kLength), kLength);
  child.write("3\n");
  EXPECT_EQ(child.readUntil(kComposition), kCompositionMenu + kComposition);
  child.write("1\n2\n1\n1\n");
  child.closeInput();
  const std::string rest = child.readAll();
  EXPECT_EQ(rest.substr(0, kCaseMenu.size()), kCaseMenu);
  EXPECT_EQ(child.readErrors(), "");
  EXPECT_EQ(child.wait(), 0);
}

// The program takes no options: any argument, --help and --version among them, is ignored,
// and the dialogue is what it is without one.
TEST_F(DialogueRun, ArgumentsAreIgnored) {
  ChildProcess child(programCommand() + std::vector<std::string>{"--version", "--help", "-x"},
                     dir_.string());
  child.write("12\n7\n");
  child.closeInput();
  EXPECT_EQ(child.readAll(),
            kLength + kCompositionMenu + kComposition + kCaseMenu + kCase + kEnded);
  EXPECT_EQ(child.readErrors(), "");
  EXPECT_EQ(child.wait(), 1);
}

// The generator is seeded from the clock: two runs with the same answers, the largest
// ones, list different strings.
TEST_F(DialogueRun, TwoRunsListDifferentStrings) {
  const RunResult first = run("1024\n7\n3\n30\n1\n");
  const RunResult second = run("1024\n7\n3\n30\n1\n");
  const auto a = listedAfterQuestions(first.out, 30, 1024, kMixedAll);
  const auto b = listedAfterQuestions(second.out, 30, 1024, kMixedAll);
  EXPECT_NE(a, b);
}

}  // namespace
