// What the harnesses share: the input as text or bytes, and a check that
// fails loudly (abort, which libFuzzer reports with the input that did it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace kestro::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline std::span<const uint8_t> bytes(const uint8_t* data, size_t size) { return {data, size}; }

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kestro::fuzz
