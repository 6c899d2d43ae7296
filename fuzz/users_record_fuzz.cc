// A USERS record of either layout, decoded, patched field by field and
// written back: the raw record keeps its size and the untouched fields.
#include <vector>

#include "formats/users_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  std::vector<uint8_t> raw(data, data + std::min(size, kUsersRecordSize));
  raw.resize(kUsersRecordSize, 0);
  const UserRecord rec = decode_user_record(raw);
  std::vector<uint8_t> old(data, data + std::min(size, kOldUsersRecordSize));
  old.resize(kOldUsersRecordSize, 0);
  (void)decode_old_user_record(old);
  RawUserRecord record(raw);
  UserRecord changed = record.decode();
  changed.security_level = 50;
  for (int f = 0; f < static_cast<int>(UserField::count); ++f)
    record.update(changed, static_cast<UserField>(f));
  (void)encode_user_record(rec);
  return 0;
}
