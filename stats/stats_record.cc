// The StatsRecord codec and the record-level steps of the updater.
#include "stats/stats_record.h"

#include <algorithm>
#include <string>

namespace kestro {
namespace {

// Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more never shifts
// into the sign of an int. Bytes FE FF FF FF give 0xFFFFFFFE, which is -2. The caller must ensure
// that off + 3 lies inside the span.
std::int32_t get_i32le(std::span<const std::uint8_t> b, std::size_t off) {
  const std::uint32_t v = static_cast<std::uint32_t>(b[off]) |
                          (static_cast<std::uint32_t>(b[off + 1]) << 8) |
                          (static_cast<std::uint32_t>(b[off + 2]) << 16) |
                          (static_cast<std::uint32_t>(b[off + 3]) << 24);
  return static_cast<std::int32_t>(v);
}

void put_i32le(std::span<std::uint8_t> b, std::size_t off, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  b[off] = static_cast<std::uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  b[off + 2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
  b[off + 3] = static_cast<std::uint8_t>(v >> 24);
}

// Puts back the text of a field up to its terminator into a zeroed field.
template <std::size_t N>
void restore_text(std::array<std::uint8_t, N>& field, const std::array<std::uint8_t, N>& kept) {
  // This is a view into `kept`, so `field` must be a different array: the fill would otherwise
  // erase the text before it is copied.
  const std::string_view text = field_text(kept);
  field.fill(0);
  std::copy(text.begin(), text.end(), field.begin());
}

}  // namespace

// Text fields are copied whole, including bytes after the terminator, so decoding and encoding
// again preserves them.
StatsRecord decode_stats_record(std::span<const std::uint8_t, kStatsRecordSize> bytes) {
  StatsRecord r;
  std::copy_n(bytes.begin() + kLastCallerOffset, kLastCallerSize, r.last_caller.begin());
  std::copy_n(bytes.begin() + kLastTimeOffset, kLastTimeSize, r.last_time.begin());
  r.messages = get_i32le(bytes, kMessagesOffset);
  r.calls = get_i32le(bytes, kCallsOffset);
  r.uploads = get_i32le(bytes, kUploadsOffset);
  r.downloads = get_i32le(bytes, kDownloadsOffset);
  r.bbs_flag = bytes[kBbsFlagOffset];
  return r;
}

StatsBytes encode_stats_record(const StatsRecord& r) {
  StatsBytes b{};
  std::copy(r.last_caller.begin(), r.last_caller.end(), b.begin() + kLastCallerOffset);
  std::copy(r.last_time.begin(), r.last_time.end(), b.begin() + kLastTimeOffset);
  put_i32le(b, kMessagesOffset, r.messages);
  put_i32le(b, kCallsOffset, r.calls);
  put_i32le(b, kUploadsOffset, r.uploads);
  put_i32le(b, kDownloadsOffset, r.downloads);
  b[kBbsFlagOffset] = r.bbs_flag;
  return b;
}

// Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 + 1 gives
// -2147483648.
std::int32_t add_wrapping(std::int32_t counter, std::int32_t amount) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) +
                                   static_cast<std::uint32_t>(amount));
}

// Without a zero byte the whole field is the text. The view borrows the field's memory and must
// not outlive it.
std::string_view field_text(std::span<const std::uint8_t> field) {
  const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(field.data()),
          static_cast<std::size_t>(nul - field.begin())};
}

void set_last_caller(StatsRecord& record, std::string_view name, std::string_view city) {
  std::string text;
  text.reserve(name.size() + city.size() + 3);
  text.append(name).append(" (").append(city).append(")");
  // Cutting to one less than the field size keeps a terminating zero; a long name or city can lose
  // its end and the closing parenthesis.
  if (text.size() > kLastCallerSize - 1) text.resize(kLastCallerSize - 1);
  record.last_caller.fill(0);
  std::copy(text.begin(), text.end(), record.last_caller.begin());
}

// The remainders keep two digits for non-negative values: 17 and 1 give "17:01", and an hour of
// 123 would give "23".
void set_last_time(StatsRecord& record, int hour, int minute) {
  const char text[kLastTimeSize] = {
      static_cast<char>('0' + hour / 10 % 10), static_cast<char>('0' + hour % 10), ':',
      static_cast<char>('0' + minute / 10 % 10), static_cast<char>('0' + minute % 10), '\0'};
  std::copy(std::begin(text), std::end(text), record.last_time.begin());
}

void reset_stats_record(StatsRecord& record, bool keep_caller) {
  // Built separately because the old flag and texts are still needed until the final assignment.
  // Text kept for the caller loses any bytes behind its terminator.
  StatsRecord cleared;
  cleared.bbs_flag = record.bbs_flag;
  if (keep_caller) {
    restore_text(cleared.last_caller, record.last_caller);
    restore_text(cleared.last_time, record.last_time);
  }
  record = cleared;
}

}  // namespace kestro
