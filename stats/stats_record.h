// StatsRecord: one 77-byte record of the BBS's per-node statistics file
// NODETALY.DAT. Record 0 holds the system-wide statistics, record n those of
// node n. The file has no header and no trailer; a partial record at its end
// is not a record.
//
//   offset size field        form
//        0   54 last_caller  text, NUL-terminated, at most 53 characters:
//                            "NAME (CITY)" of the caller who logged off last
//       54    6 last_time    "HH:MM" and a NUL, 24-hour clock
//       60    4 messages     signed 32-bit little-endian
//       64    4 calls        signed 32-bit little-endian
//       68    4 uploads      signed 32-bit little-endian
//       72    4 downloads    signed 32-bit little-endian
//       76    1 bbs_flag     PCBoard's; never interpreted or changed here
//
// The texts are kept as their raw bytes, so a record read and written back
// unchanged is byte-identical, whatever PCBoard left behind the terminators.
// This file knows the layout and the record-level operations of the updater;
// it does no file I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestro {

constexpr std::size_t kStatsRecordSize = 77;
constexpr std::size_t kLastCallerOffset = 0;
constexpr std::size_t kLastCallerSize = 54;
constexpr std::size_t kLastTimeOffset = 54;
constexpr std::size_t kLastTimeSize = 6;
constexpr std::size_t kMessagesOffset = 60;
constexpr std::size_t kCallsOffset = 64;
constexpr std::size_t kUploadsOffset = 68;
constexpr std::size_t kDownloadsOffset = 72;
constexpr std::size_t kBbsFlagOffset = 76;
static_assert(kLastCallerOffset + kLastCallerSize == kLastTimeOffset);
static_assert(kLastTimeOffset + kLastTimeSize == kMessagesOffset);
static_assert(kBbsFlagOffset + 1 == kStatsRecordSize);

using StatsBytes = std::array<std::uint8_t, kStatsRecordSize>;

struct StatsRecord {
  std::array<std::uint8_t, kLastCallerSize> last_caller{};
  std::array<std::uint8_t, kLastTimeSize> last_time{};
  std::int32_t messages = 0;
  std::int32_t calls = 0;
  std::int32_t uploads = 0;
  std::int32_t downloads = 0;
  std::uint8_t bbs_flag = 0;

  bool operator==(const StatsRecord&) const = default;
};

StatsRecord decode_stats_record(std::span<const std::uint8_t, kStatsRecordSize> bytes);
StatsBytes encode_stats_record(const StatsRecord& record);

// Adds like the DOS program's 32-bit arithmetic: the sum wraps around at
// 2^32 instead of overflowing (which would be undefined in C++).
std::int32_t add_wrapping(std::int32_t counter, std::int32_t amount);

// The text of a fixed field up to its NUL (the whole field when it has none).
std::string_view field_text(std::span<const std::uint8_t> field);

// Clears all 54 bytes of last_caller and writes "NAME (CITY)" into it, cut to
// 53 characters so the terminator always fits.
void set_last_caller(StatsRecord& record, std::string_view name, std::string_view city);
// Writes "HH:MM" and the NUL.
void set_last_time(StatsRecord& record, int hour, int minute);

// A reset: every byte becomes zero except bbs_flag and, with keep_caller,
// the texts of last_caller and last_time up to their terminators (the bytes
// behind each terminator become zero).
void reset_stats_record(StatsRecord& record, bool keep_caller);

}  // namespace kestro
