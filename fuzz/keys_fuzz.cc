// Terminal and piped key input, byte by byte and at once: the same keys.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "terminal/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  for (KeyDecoder::Mode mode : {KeyDecoder::Mode::kTerminal, KeyDecoder::Mode::kStream}) {
    KeyDecoder whole(mode), single(mode);
    whole.feed(fuzz::text(data, size));
    for (size_t i = 0; i < size; ++i) single.feed(data[i]);
    whole.flush();
    single.flush();
    std::vector<PcKey> a, b;
    while (auto k = whole.next()) a.push_back(*k);
    while (auto k = single.next()) b.push_back(*k);
    fuzz::check(a == b, "bytes fed one by one decode as fed at once");
    for (const PcKey& k : a) (void)key_name(k);
  }
  return 0;
}
