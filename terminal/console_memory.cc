// MemoryConsole: pushed keys and an in-memory screen, for tests.
#include "terminal/console_memory.h"

namespace kestro {

std::optional<PcKey> MemoryConsole::poll_key() {
  if (keys_.empty()) return std::nullopt;
  PcKey k = keys_.front();
  keys_.pop_front();
  return k;
}

void MemoryConsole::push_keys(std::string_view text) {
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    keys_.push_back(key_for_char(b == '\n' ? kEnterChar : b));
  }
}

}  // namespace kestro
