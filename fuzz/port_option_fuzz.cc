// The port option of the door's command line, and the drop file's COM port.
#include "fuzz/fuzz_support.h"
#include "line/port_select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  const std::string_view option = fuzz::text(data, size);
  (void)is_port_option(option);
  const PortChoice p = parse_port_option(option);
  if (p.error == 0 && !p.fossil) fuzz::check(p.irq < 8 || !p.active(), "an IRQ below 8");
  (void)choose_port(option, size % 6);
  (void)port_from_com(static_cast<int>(size % 12) - 2);
  return 0;
}
