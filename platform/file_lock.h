// Record locks on shared files: what DOS's LOCK/UNLOCK (INT 21h 5Ch) gave.
//
// These are POSIX open-file-description locks (F_OFD_SETLK). Unlike classic
// fcntl record locks they belong to the open file description, not to the
// process, so closing some other descriptor of the same file in this process
// does not silently drop the lock, and two descriptors in one process conflict
// just as two processes do. They work between machines over NFS.
//
// Waiting is bounded and goes through the Clock, so a test with a ManualClock
// sees a five-second wait finish at once.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kestro {

// Record locks stay below this offset; the sharing-mode emulation (share_mode.h)
// owns the bytes from here on, so a lock "to end of file" never covers them.
constexpr int64_t kShareLockBase = int64_t{1} << 62;

enum class LockKind { shared, exclusive };
enum class LockResult { locked, timed_out, failed };

// Retries every step_ms through clock.sleep_ms until max_wait_ms have passed, or
// until a stop signal is pending (break_signal.h), which also gives timed_out. len 0 = to EOF
// (however far the file grows, up to kShareLockBase). max_wait_ms 0 tries once. failed means the lock cannot be had at all (bad descriptor,
// wrong open mode for the kind, a region reaching kShareLockBase, no lock support), not that
// someone else holds it; errno then says why.
[[nodiscard]] LockResult lock_region(int fd, int64_t start, int64_t len, LockKind kind,
                                     Clock& clock, int64_t max_wait_ms, int64_t step_ms = 50);
void unlock_region(int fd, int64_t start, int64_t len);

}  // namespace kestro
