// The signals that stop a program, and the board's notices that a caller
// left, which stop nothing once the caller is released.
#include "platform/break_signal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kestro {
namespace {

void clear_flags() {
  (void)take_break_request();
  (void)take_hangup_request();
}

TEST(BreakSignal, EverySignalBreaksAndAHangUpIsNotedToo) {
  install_break_handlers();
  set_caller_released(false);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    clear_flags();
    ASSERT_EQ(raise(sig), 0);
    EXPECT_TRUE(take_break_request());
    EXPECT_EQ(take_hangup_request(), sig == SIGHUP);
  }
}

TEST(BreakSignal, AReleasedCallersHangUpAndTheFirstTerminationStopNothing) {
  install_break_handlers();
  clear_flags();
  set_caller_released(true);
  // The board: SIGHUP when the caller leaves, SIGTERM a few seconds later.
  ASSERT_EQ(raise(SIGHUP), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_FALSE(break_requested());
  EXPECT_TRUE(take_hangup_request());
  EXPECT_EQ(released_signals(), 2);
  // The sysop: a second SIGTERM, or SIGINT, still stops the program.
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(take_break_request());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(take_break_request());
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_FALSE(take_break_request());
  set_caller_released(false);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_TRUE(take_break_request());
  clear_flags();
}

}  // namespace
}  // namespace kestro
