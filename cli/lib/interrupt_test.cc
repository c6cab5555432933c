/*
 * Sets a known SIGINT disposition, then checks the one in force while a scope lives and after it
 * ends. Each test resets SIGINT to its default at the end, so the next test starts clean.
 */
#include "cli/lib/interrupt.h"

#include <gtest/gtest.h>

namespace quorvane::cli {
namespace {

// A do-nothing handler whose address stands for the host's handler that must come back.
void note_signal(int) {}

using Handler = void (*)(int);

Handler current_handler() {
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  return now.sa_handler;
}

void set_handler(Handler h) {
  struct sigaction act {};
  act.sa_handler = h;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGINT, &act, nullptr);
}

TEST(DefaultInterruptScope, DefaultWhileAliveThenTheHostHandlerAgain) {
  set_handler(note_signal);
  {
    DefaultInterruptScope scope;
    EXPECT_EQ(current_handler(), SIG_DFL);
  }
  EXPECT_EQ(current_handler(), &note_signal);
  set_handler(SIG_DFL);
}

TEST(DefaultInterruptScope, IgnoredStaysIgnored) {
  set_handler(SIG_IGN);
  {
    DefaultInterruptScope scope;
    EXPECT_EQ(current_handler(), SIG_IGN);
  }
  EXPECT_EQ(current_handler(), SIG_IGN);
  set_handler(SIG_DFL);
}

}  // namespace
}  // namespace quorvane::cli
