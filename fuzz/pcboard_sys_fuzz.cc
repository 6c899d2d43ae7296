// PCBOARD.SYS as the BBS may leave it: any bytes, any length.
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  PcboardSys sys(fuzz::bytes(data, size));
  DropInfo drop;
  if (sys.decode(drop) == DropError::none) {
    sys.blank_caller();
    sys.set_credit(drop.credit_minutes);
    sys.set_minutes_left(drop.minutes_left);
  }
  fuzz::check(sys.content().size() <= kPcboardSysSize, "content fits the buffer");
  return 0;
}
