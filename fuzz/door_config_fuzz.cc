// KESTRO.DAT of any size and content, and every field's text as the editor
// shows it and takes it back.
#include "fuzz/fuzz_support.h"
#include "formats/door_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  DoorConfig cfg = decode_door_config(fuzz::bytes(data, size));
  const auto encoded = encode_door_config(cfg);
  const DoorConfig again = decode_door_config(encoded);
  fuzz::check(encode_door_config(again) == encoded, "a decoded record encodes the same twice");
  for (const ConfigFieldDef& f : door_config_fields()) {
    const std::string shown = config_field_text(cfg, f);
    set_config_field_text(cfg, f, shown);
    set_config_field_text(cfg, f, fuzz::text(data, size));
  }
  return 0;
}
