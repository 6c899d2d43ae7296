// The statistics file layer: opening NODETALY.DAT in the DOS sharing mode
// that keeps other writers out, with the DOS program's retry schedule, and
// reading and writing whole 77-byte records at 64-bit offsets.
//
// The file belongs to PCBoard: nothing here creates it, changes its length or
// adds a record. A record is only ever written back at an index that was
// counted in the file after it was opened, and only after the caller read it
// whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "stats/stats_record.h"

namespace kestro {

// One try of an operation that DOS may refuse for a while (a sharing
// conflict): done, worth another try, or failed for good.
enum class TryResult { done, retry, failed };

// The DOS program's retry schedule: up to 16 tries; after each refused try a
// pause of a quarter second, and one second more after the sixth; about five
// seconds in all before giving up. Pauses go through the clock. Returns
// whether a try succeeded; `tries` (when given) receives the number of tries.
[[nodiscard]] bool retry_dos_operation(Clock& clock, const std::function<TryResult()>& attempt,
                                       int* tries = nullptr);
constexpr int kDosMaxTries = 16;
constexpr int64_t kDosRetryPauseMs = 250;
constexpr int kDosLongPauseAt = 6;
constexpr int64_t kDosLongPauseMs = 1000;

enum class StatsOpenError {
  none,
  not_found,     // no such regular file
  open_failed,   // refused (sharing conflict for every try, or no permission)
  no_such_node,  // node number below 0 or not below the record count
};

enum class StatsIoResult { ok, short_read, failed };

class StatsFile {
 public:
  StatsFile() = default;
  StatsFile(StatsFile&& other) noexcept;
  StatsFile& operator=(StatsFile&& other) noexcept;
  StatsFile(const StatsFile&) = delete;
  StatsFile& operator=(const StatsFile&) = delete;
  ~StatsFile();

  // Opens `linux_path` for reading and writing, denying write to others,
  // not inherited by child programs. The record count and the node check are
  // taken from the open file, after its sharing lock was granted, so a file
  // that grew or shrank before that is counted as it is now. `node` empty
  // means a number too large for any file.
  [[nodiscard]] StatsOpenError open(const std::string& linux_path,
                                    std::optional<std::int64_t> node, Clock& clock);
  void close();
  bool is_open() const { return fd_ >= 0; }

  std::int64_t record_count() const { return record_count_; }

  // Reads record `index` (0 .. record_count-1) whole; a record that the file
  // no longer holds in full is a short read.
  [[nodiscard]] StatsIoResult read(std::int64_t index, StatsRecord& record);
  // Writes record `index` whole at its own offset; a partial write fails.
  [[nodiscard]] StatsIoResult write(std::int64_t index, const StatsRecord& record);

 private:
  int fd_ = -1;
  std::int64_t record_count_ = 0;
};

}  // namespace kestro
