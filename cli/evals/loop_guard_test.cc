/*
 * Pins the loop-key table of normalize_shell_command and the block decisions of LoopGuard::check
 * over whole command sequences. It also checks that the repeat counter and the bounded history
 * behave as described.
 */
#include "cli/evals/loop_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::cli::evals {
namespace {

TEST(LoopGuardTest, NormalizedKeys) {
  struct Case {
    const char* command;
    const char* key;
  };
  // A word beginning with "-" is kept even when it contains "=". A command made only of
  // assignments or only of blanks yields the empty key, and equal empty keys still count as
  // repeats.
  for (const Case& c : {
           Case{"ls -la", "ls -la"},
           Case{" ls   -la ", "ls -la"},
           Case{"A=1 make", "make"},
           Case{"A=1 B=2 make X=3", "make X=3"},
           Case{"--x=1 ls", "--x=1 ls"},
           Case{"-x=1 ls", "-x=1 ls"},
           Case{"A=1", ""},
           Case{"   ", ""},
           Case{"", ""},
           Case{"ls\u3000\t-la\u00a0x", "ls -la x"},  // Unicode white space separates words
       }) {
    EXPECT_EQ(normalize_shell_command(c.command), c.key) << c.command;
  }
}

TEST(LoopGuardTest, BlocksTheThirdRepeatInARow) {
  struct Case {
    std::vector<std::string> commands;
    std::vector<bool> blocked;
  };
  const Case cases[] = {
      {{"ls", "ls", "ls"}, {false, false, true}},
      {{"ls", "ls", "pwd", "ls", "ls"}, {false, false, false, false, false}},
      {{"A=1 make", "A=2 make", "make"}, {false, false, true}},
      {{"--x=1 ls", "ls", "ls"}, {false, false, false}},
      {{" ls   -la ", "ls -la", "ls -la"}, {false, false, true}},
      {{" ", "\t", "  "}, {false, false, true}},
      // Blocked again on the fourth; one other command starts over.
      {{"ls", "ls", "ls", "ls", "pwd", "ls", "ls", "ls"}, {false, false, true, true, false, false, false, true}},
  };
  // Each case gets a fresh guard, because repeats_ and history_ carry over from one call to the
  // next.
  for (const Case& c : cases) {
    LoopGuard guard;
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      EXPECT_EQ(guard.check(c.commands[i]), c.blocked[i]) << "command " << i << " of case " << c.commands[0];
    }
  }
}

TEST(LoopGuardTest, RepeatsAndWindow) {
  LoopGuard guard;
  EXPECT_EQ(guard.repeats(), 0u);
  // Four equal calls leave repeats at 4 but history with one entry, because a repeat does not push
  // its key again.
  for (int i = 0; i < 4; ++i) guard.check("ls");
  EXPECT_EQ(guard.repeats(), 4u);
  EXPECT_EQ(guard.history().size(), 1u);
  // Five new keys reset repeats to 1 and grow the history past kWindow (4), so the oldest key,
  // "a", is dropped.
  for (const char* c : {"a", "b", "c", "d", "e"}) guard.check(c);
  EXPECT_EQ(guard.repeats(), 1u);
  EXPECT_EQ(guard.history(), (std::deque<std::string>{"b", "c", "d", "e"}));
}

}  // namespace
}  // namespace quorvane::cli::evals
