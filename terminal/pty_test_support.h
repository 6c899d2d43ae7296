// For the tests of the terminal console and renderer: a pseudo-terminal of
// 80 x 25, with the streams curses writes to and reads from on its slave side.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

namespace kestro {

class PtyTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    out_ = fdopen(dup(slave_), "w");
    in_ = fdopen(dup(slave_), "r");
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(in_, nullptr);
  }
  // A fixture that draws on the streams closes its console or renderer first.
  void TearDown() override {
    if (out_) fclose(out_);
    if (in_) fclose(in_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  int master_ = -1, slave_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

}  // namespace kestro
