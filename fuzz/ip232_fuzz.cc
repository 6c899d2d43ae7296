// What a modem emulator sends over ip232, cut anywhere: the decoder's data
// is the same however the stream is split, and our own encoding of any data
// decodes back to it.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "line/line_ip232.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  Ip232Decoder whole, split;
  std::vector<uint8_t> a, b;
  whole.decode(data, size, a);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  split.decode(data, cut, b);
  split.decode(data + cut, size - cut, b);
  fuzz::check(a == b, "a split stream decodes the same");
  fuzz::check(whole.dcd() == split.dcd() && whole.ring() == split.ring(), "the same status");
  std::vector<uint8_t> encoded, back;
  ip232_encode(data, size, encoded);
  Ip232Decoder round;
  round.decode(encoded.data(), encoded.size(), back);
  fuzz::check(back == std::vector<uint8_t>(data, data + size), "encode then decode is the data");
  fuzz::check(!round.status_known(), "our data never reads as a status report");
  return 0;
}
