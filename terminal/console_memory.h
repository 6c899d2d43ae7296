// MemoryConsole: a console with no terminal, for tests. Keys are pushed in by
// the test; the screen is only in memory.
#pragma once

#include <deque>
#include <string_view>

#include "terminal/console.h"

namespace kestro {

class MemoryConsole final : public Console {
 public:
  TextScreen& screen() override { return screen_; }
  std::optional<PcKey> poll_key() override;
  bool input_ended() const override { return end_after_keys_ && keys_.empty(); }
  void refresh() override { ++refresh_count_; }
  void suspend() override { ++suspend_count_; suspended_ = true; }
  void resume() override { suspended_ = false; }
  bool is_terminal() const override { return false; }

  // Each byte as the key that types it (key_for_char); "\n" and "\r" are Enter.
  void push_keys(std::string_view text);
  void push_key(PcKey key) { keys_.push_back(key); }
  // Once the pushed keys are used up, input_ended() turns true.
  void set_end_after_keys(bool on) { end_after_keys_ = on; }
  size_t keys_waiting() const { return keys_.size(); }

  int refresh_count() const { return refresh_count_; }
  int suspend_count() const { return suspend_count_; }
  bool suspended() const { return suspended_; }

 private:
  TextScreen screen_;
  std::deque<PcKey> keys_;
  bool end_after_keys_ = false;
  int refresh_count_ = 0;
  int suspend_count_ = 0;
  bool suspended_ = false;
};

}  // namespace kestro
