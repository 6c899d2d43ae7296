// The modem's answers to a dial, noise included: the kept line stays within
// its bound, and feeding at once finds the word feeding byte by byte finds.
#include "door/result_words.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  ResultWords bytewise, bulk;
  kestro::ModemWord first = ModemWord::none;
  for (size_t i = 0; i < size; ++i) {
    const ModemWord w = bytewise.feed(data[i]);
    if (first == ModemWord::none) first = w;
    fuzz::check(bytewise.partial().size() <= ResultWords::kLineKeep, "the line kept is bounded");
  }
  const ResultWords::FeedResult r = bulk.feed(fuzz::text(data, size));
  fuzz::check(r.word == first, "the same first word");
  fuzz::check(r.used <= size, "no more bytes taken than given");
  (void)to_string(r.word);
  return 0;
}
