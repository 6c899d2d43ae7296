// Appending one whole entry to a file that several nodes write at once
// (ksterror.log), under the DOS-style record lock every writer takes on the
// same region at offset 0. (VERIFY.FON, which rewriters also replace, has
// its own append in formats/verify_fon.h.)
//
// The lock is an open-file-description lock, so it is a mutex between
// processes and between two descriptors of one process alike. It is taken
// before the end of the file is found (the descriptor is O_APPEND, and the
// write is one call), so two writers never write at the same offset. The
// file is created when missing and never truncated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

class Clock;

enum class AppendError : std::uint8_t { none, open, lock, write };

struct AppendResult {
  AppendError error = AppendError::none;
  int errno_value = 0;
  bool ok() const { return error == AppendError::none; }
};

struct AppendOptions {
  std::int64_t lock_length = 78;      // region [0, lock_length)
  std::int64_t max_wait_ms = 10000;   // how long to wait for the lock
};

[[nodiscard]] AppendResult locked_append(const std::string& path, std::string_view data,
                                         const AppendOptions& options, Clock& clock);

}  // namespace kestro
