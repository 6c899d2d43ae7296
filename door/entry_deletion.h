// The deletion of one entry from VERIFY.FON, for the sysop's maintenance
// menu, through the same rewrite KSTPURGE uses (formats/verify_fon.h).
//
// The writers' lock is taken just before the backup and held until the new
// file is in place, so an append from another node waits and then lands in
// the new file, and no other rewrite (another node's deletion, a purge) runs
// meanwhile. The backup and the new database are each written to a unique
// file in the same directory, fsynced and renamed into place (the database
// keeps its spelling, mode and owner; the directory is fsynced). Nothing is
// asked of the sysop while the lock is held. Under the lock, first, the work
// files a killed writer left for VERIFY.FON (a deletion's or KSTPURGE's) and
// for the backup are removed, as KSTPURGE does.
//
// Entries are read as lines (to their LF, whatever their length). Every line
// equal to the chosen entry is removed; every other line is kept in its
// order with its bytes, and one without CR LF (a torn last line) gets it.
#pragma once

#include <cstddef>
#include <ctime>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "formats/replacement_file.h"
#include "formats/verify_lock.h"

namespace kestro {

class Clock;

// Test seams: faults injected into the backup's writer and into the new
// database's writer.
struct DeletionFaults {
  WriteFaults backup;
  WriteFaults rewrite;
  std::size_t rewrite_buffer = kReplacementBuffer;  // bytes per write of the new file
};

enum class DeletionStep : uint8_t { kLock, kBackup, kRewrite };

struct EntryDeletion {
  WriteStatus status;
  DeletionStep failed_step = DeletionStep::kLock;  // where a failure happened
  uint64_t removed = 0;  // lines removed; 0 with ok status: the entry was gone
  bool ok() const { return status.ok(); }
};

// Called while the lock is held: after the backup is in place, and for each
// line kept (the door paces its Working indicator by them).
struct DeletionProgress {
  std::function<void()> backed_up;
  std::function<void()> line_kept;
};

// Removes from the database at fon_path every line equal to `entry` (the
// lines are compared with their terminators made CR LF), after copying the
// database to bak_path. With nothing to remove the database is left as it
// is (the backup is made all the same). On any failure the database is byte
// for byte as it was.
// What a deletion (this door's on any node) or KSTPURGE left in the
// database's directory when it was killed while it wrote: the new
// VERIFY.FON and VERIFY.BAK under their work names, each as big as the
// database. Removed at a visit's start, so that they do not wait for the
// next deletion: only when the writers' lock is free at once (a writer
// running now holds it, and its work files are its own) and only files
// last changed before `started`. Returns the number removed.
std::size_t remove_verify_leftovers(const std::string& fon_path, const std::string& bak_path,
                                    const struct timespec& started, Clock& clock);

[[nodiscard]] EntryDeletion delete_verify_entry(const std::string& fon_path,
                                                const std::string& bak_path,
                                                std::string_view entry, Clock& clock,
                                                const DeletionProgress& progress = {},
                                                const DeletionFaults& faults = {},
                                                int64_t lock_wait_ms = kVerifyLockWaitMs);

}  // namespace kestro
