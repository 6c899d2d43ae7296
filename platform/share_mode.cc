// DOS sharing modes emulated with open-file-description locks.
//
// The mapping, written down once:
//
//   byte kShareLockBase + 0  "open with read access"    shared lock while such an open lasts
//   byte kShareLockBase + 1  "open with write access"   shared lock while such an open lasts
//   byte kShareLockBase + 2  "open denying read"        shared lock while such an open lasts
//   byte kShareLockBase + 3  "open denying write"       shared lock while such an open lasts
//
//   mode        denies read  denies write
//   deny_none       -            -
//   deny_read       x            -
//   deny_write      -            x
//   deny_all        x            x
//   compat          x            x      when opened with write access
//   compat          -            x      when opened for reading only
//
// Compatibility mode follows what DOS networks did between processes: a
// read-only compat open behaves as deny write, any other as deny all. (DOS let
// one process open a file in compat mode many times; here every descriptor
// counts as its own opener.)
//
// An open conflicts when it wants an access that an earlier open denies, or
// denies an access that an earlier open holds. The new open first takes its
// own bytes and then asks (F_OFD_GETLK, which ignores the asker's own locks)
// whether another description holds a byte it must not coexist with. Taking
// before asking makes two racing opens see each other: at worst both fail,
// which a DOS program treats as the sharing violation it retries on; never do
// both succeed.
//
// The locks are shared (F_RDLCK), which needs a readable descriptor: an open
// for writing is made read-write underneath.
#include "platform/share_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace kestro {
namespace {

constexpr int64_t kHoldsRead = kShareLockBase + 0;
constexpr int64_t kHoldsWrite = kShareLockBase + 1;
constexpr int64_t kDeniesRead = kShareLockBase + 2;
constexpr int64_t kDeniesWrite = kShareLockBase + 3;

struct Mode {
  bool reads;
  bool writes;
  bool denies_read;
  bool denies_write;
};

Mode mode_of(Access access, Share share) {
  Mode m{};
  m.reads = access != Access::write;
  m.writes = access != Access::read;
  switch (share) {
    case Share::deny_none: break;
    case Share::deny_read: m.denies_read = true; break;
    case Share::deny_write: m.denies_write = true; break;
    case Share::deny_all: m.denies_read = m.denies_write = true; break;
    case Share::compat:
      m.denies_write = true;
      m.denies_read = m.writes;
      break;
  }
  return m;
}

int take_byte(int fd, int64_t offset) {
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether another open file description holds a lock on the byte. -1 on error.
int held_by_other(int fd, int64_t offset) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) return -1;
  }
  return fl.l_type == F_UNLCK ? 0 : 1;
}

}  // namespace

SharedOpen dos_open(const std::string& linux_path, Access access, Share share, int extra_flags,
                    mode_t mode) {
  SharedOpen result;
  const Mode m = mode_of(access, share);
  // Emptying the file waits until the sharing check has passed, or an open
  // that is refused would already have destroyed another program's data.
  const bool truncate = (extra_flags & O_TRUNC) != 0;
  const int flags = (m.writes ? O_RDWR : O_RDONLY) | O_CLOEXEC |
                    (extra_flags & ~(O_TRUNC | O_ACCMODE));
  // Never a wait in open(), and only a regular file is a DOS file.
  const int fd = open_regular_file(linux_path, flags, mode);
  if (fd < 0) {
    result.error = errno;
    return result;
  }

  auto fail = [&](int err, bool violation) {
    ::close(fd);
    result.error = err;
    result.sharing_violation = violation;
    return result;
  };

  struct Want {
    bool when;
    int64_t byte;
  };
  const Want mine[] = {{m.reads, kHoldsRead},
                       {m.writes, kHoldsWrite},
                       {m.denies_read, kDeniesRead},
                       {m.denies_write, kDeniesWrite}};
  for (const Want& w : mine) {
    if (!w.when) continue;
    if (int err = take_byte(fd, w.byte); err != 0) return fail(err, false);
  }
  const Want conflicts[] = {{m.reads, kDeniesRead},
                            {m.writes, kDeniesWrite},
                            {m.denies_read, kHoldsRead},
                            {m.denies_write, kHoldsWrite}};
  for (const Want& w : conflicts) {
    if (!w.when) continue;
    const int held = held_by_other(fd, w.byte);
    if (held < 0) return fail(errno, false);
    if (held > 0) return fail(EACCES, true);
  }

  if (truncate) {
    while (::ftruncate(fd, 0) != 0) {
      if (errno != EINTR) return fail(errno, false);
    }
  }
  result.fd = fd;
  return result;
}

void dos_close(int fd) {
  if (fd < 0) return;
  // Closing the only descriptor of the description drops its locks. close is
  // not retried on EINTR: on Linux the descriptor is gone either way.
  ::close(fd);
}

}  // namespace kestro
