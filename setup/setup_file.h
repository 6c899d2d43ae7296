// The setup program's configuration file: loading it as the editor does
// (a missing file is the defaults, a short one is padded with zeros) and
// saving it safely (a new file beside it, synced and renamed over it, so
// that a full disk, a crash or a failed write leaves the old file whole).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "formats/replacement_file.h"
#include "formats/door_config.h"

namespace kestro {

// LoadedConfig::error for a FIFO, a device or a socket in the file's place.
inline constexpr int kNotRegularFile = -1;

struct LoadedConfig {
  DoorConfig config;
  bool loaded = false;  // false: the file does not exist, the defaults are used
  int error = 0;        // errno when the file exists but cannot be read
  bool ok() const { return error == 0; }
};

// Why a file that exists could not be loaded: "Is a directory", "not a
// regular file (a FIFO, a device, ...)", "Permission denied".
std::string load_error_text(const LoadedConfig& in);

// Reads up to 234 bytes of the file at the Linux path into a zeroed record.
// Only a regular file is read: a FIFO or a device in the file's place is
// refused at once, never waited on.
LoadedConfig load_setup_file(const std::string& linux_path);

// A save in two steps, as the editor shows it: check() tries to make the
// new file beside the target (it makes one and removes it again), so that
// the editor can tell at once whether the save can be done; commit() makes
// the new file (with the target's mode, owner and group), writes the 234
// bytes, syncs them, renames the new file over the target and syncs the
// directory. Nothing at the target changes unless commit() succeeds, an
// unfinished commit removes its new file, and between the two steps (the
// editor's "Writing Configuration File" window) there is no new file for a
// kill to leave behind. A saved commit removes the new files of earlier
// saves that were killed while they wrote (over a minute old).
//
// Two targets are written in place instead: a file this user may write in a
// directory that cannot take a new file (a sysop's KESTRO.DAT in the BBS's
// directory), and a file with more than one link, which a rename would split
// from its other names. The record is then one pwrite of the 234 bytes at
// offset 0 (the file cut to 234 bytes when it was longer), then fsync. For a
// record this small that is as whole as the rename: it lies in the file's
// first disk sector and first page, so the one write is one piece for the
// page cache and for the disk, and a reader or a crash finds the old record
// or the new one; the file keeps its size, so no block is allocated that a
// crash could lose. The file keeps its inode, links, owner and mode.
class ConfigSave {
 public:
  [[nodiscard]] WriteStatus check(const std::string& linux_path,
                                  const WriteFaults& faults = {});
  [[nodiscard]] WriteStatus commit(const std::array<std::uint8_t, kDoorConfigSize>& bytes);
  // The save goes into the file itself (known after check()).
  bool in_place() const { return in_place_; }
  // After a failed commit: whether the old file is still whole. A failed
  // in-place write after its first byte, or its failed sync, leaves the file
  // in doubt.
  bool old_file_kept() const { return old_kept_; }

 private:
  WriteStatus write_in_place(const std::array<std::uint8_t, kDoorConfigSize>& bytes);

  std::string path_;
  WriteFaults faults_;
  ReplacementFile file_;
  bool in_place_ = false;
  bool old_kept_ = true;
};

// Both steps at once; `save` (when given) tells how it went.
[[nodiscard]] WriteStatus save_setup_file(const std::string& linux_path,
                                          const DoorConfig& config,
                                          const WriteFaults& faults = {},
                                          ConfigSave* save = nullptr);

// What went wrong, for a message: "cannot create the new file (Permission denied)".
std::string save_error_text(const WriteStatus& status);
// The end of a failed save's message: "the old file is as it was", or what
// may have happened to it.
std::string save_outcome_text(const ConfigSave& save);

}  // namespace kestro
