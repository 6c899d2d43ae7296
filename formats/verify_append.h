// The door's append of a verified number to VERIFY.FON, under the writers'
// lock (verify_lock.h).
//
// Paths here are Linux paths (resolve DOS paths with resolve_dos_path first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/replacement_file.h"
#include "formats/verify_lock.h"
#include "platform/clock.h"

namespace kestro {

// Appends one line (normally the 78 bytes of VerifyEntry::line()) at the end
// of the file, creating it if missing (O_CREAT, never truncating), under the
// writers' lock with the inode re-check. When the file does not end in LF
// (its last line torn or edited by hand), CR LF goes first, so the entry is a
// line of its own. The entry is fdatasynced (and, when the file was empty,
// its directory fsynced, since the file may just have been created) before
// the lock is let go: once this returns ok the entry survives a power cut. A
// failed or short write, or a failed sync, is cut back to the size before,
// so every line stays whole and an entry that may not be on the disk is not
// left behind; the error is returned (kSync for the sync).
[[nodiscard]] WriteStatus append_verify_entry(const std::string& path, std::string_view line,
                                              Clock& clock, int64_t max_wait_ms = kVerifyLockWaitMs,
                                              const WriteFaults& faults = {});

}  // namespace kestro
