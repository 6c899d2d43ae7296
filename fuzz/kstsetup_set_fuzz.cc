// `kstsetup --set` lines as a script may hold them: a line that is refused
// leaves the record byte for byte as it was and says why; a line that is
// taken gives a record that is saved and read back to the same bytes.
#include <string>

#include "formats/door_config.h"
#include "fuzz/fuzz_support.h"
#include "setup/config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  std::string_view input = fuzz::text(data, size);
  DoorConfig cfg = default_door_config();
  // One setting a line, as a script gives them, applied one after another.
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    const std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    const auto before = encode_door_config(cfg);
    const std::string why = apply_config_setting(cfg, line);
    const auto after = encode_door_config(cfg);
    if (!why.empty()) {
      fuzz::check(after == before, "a refused setting changes nothing");
      continue;
    }
    fuzz::check(encode_door_config(decode_door_config(after)) == after,
                "the record reads back to the bytes it was saved as");
  }
  // Every field still prints.
  fuzz::check(!config_text_lines(cfg).empty(), "the record prints");
  return 0;
}
