// The setup program's configuration file: loading it as the editor does
// (a missing file is the defaults, a short one is padded with zeros) and
// saving it safely (a new file beside it, synced and renamed over it, so
// that a full disk, a crash or a failed write leaves the old file whole).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "formats/verify_fon.h"
#include "setup/door_config.h"

namespace kestro {

struct LoadedConfig {
  DoorConfig config;
  bool loaded = false;  // false: the file does not exist, the defaults are used
  int error = 0;        // errno when the file exists but cannot be read
  bool ok() const { return error == 0; }
};

// Reads up to 234 bytes of the file at the Linux path into a zeroed record.
LoadedConfig load_setup_file(const std::string& linux_path);

// A save in two steps, as the editor shows it: create() makes the new file
// beside the target (with the target's mode, owner and group); commit()
// writes the 234 bytes, syncs them and renames the new file over the target,
// then syncs the directory. Nothing at the target changes unless commit()
// succeeds; an unfinished save removes its new file.
class ConfigSave {
 public:
  [[nodiscard]] VerifyWriteStatus create(const std::string& linux_path,
                                         const VerifyFaults& faults = {});
  [[nodiscard]] VerifyWriteStatus commit(const std::array<std::uint8_t, kDoorConfigSize>& bytes);

 private:
  ReplacementFile file_;
};

// Both steps at once.
[[nodiscard]] VerifyWriteStatus save_setup_file(const std::string& linux_path,
                                                const DoorConfig& config,
                                                const VerifyFaults& faults = {});

// What went wrong, for a message: "cannot create the new file (Permission denied)".
std::string save_error_text(const VerifyWriteStatus& status);

}  // namespace kestro
