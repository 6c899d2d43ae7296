// DOS file sharing modes (INT 21h 3Dh with SHARE loaded), emulated on Linux.
//
// DOS refused an open whose access or sharing mode conflicted with an open
// already in force, with error 32 (sharing violation); the programs retry on
// it. Here each open takes open-file-description locks on single bytes far past
// any real data (see share_mode.cc for the exact bytes), so they never collide
// with the record locks of file_lock.h, and are dropped when the descriptor is
// closed. Only our own programs see the conflicts: the locks are advisory.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestro {

enum class Access { read, write, read_write };
enum class Share { compat, deny_all, deny_write, deny_read, deny_none };

struct SharedOpen {
  int fd = -1;
  int error = 0;                   // errno of a failed open (EACCES on a sharing violation)
  bool sharing_violation = false;  // DOS error 32
  bool ok() const { return fd >= 0; }
};

// Opens at once or fails at once (no waiting, open_regular_file of file_io.h:
// a FIFO, device or directory is an open error): a conflict with another open's mode gives
// sharing_violation (DOS error 32); flags may add O_CREAT etc. (never O_TRUNC implied).
// O_TRUNC empties the file only once the open has passed the sharing check. The descriptor
// is close-on-exec; an open with write access is read-write underneath (the sharing locks
// need a readable descriptor), so the file must be readable as well.
[[nodiscard]] SharedOpen dos_open(const std::string& linux_path, Access access, Share share,
                                  int extra_flags = 0, mode_t mode = 0644);
// Closes and drops its sharing locks.
void dos_close(int fd);

}  // namespace kestro
