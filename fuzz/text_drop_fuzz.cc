// The text drop files (CALLINFO.BBS, DORINFOn.DEF, DOOR.SYS, GENERIC.SYS and
// the others the board may write): the first byte picks the kind.
#include "formats/drop_info.h"
#include "formats/users_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"CALLINFO.BBS", "DORINFO1.DEF", "DOOR.SYS",
                                           "GENERIC.SYS", "DOOR32.SYS"};
  const char* name = kNames[data[0] % 5];
  const DropKindGuess guess = drop_kind_from_path(name);
  if (!guess.known) return 0;
  const std::string_view content = fuzz::text(data + 1, size - 1);
  DropInfo drop;
  UserRecord user;
  (void)decode_text_drop(guess.kind, content, name, "07:00", drop, user);
  if (guess.kind == DropKind::doorsys) (void)patch_door_sys(content, 50, "921231");
  return 0;
}
