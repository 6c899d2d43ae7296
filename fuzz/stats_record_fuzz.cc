// A NODETALY.DAT record of 77 bytes: decoded and encoded it is the same
// bytes, and every change NODETALY makes keeps it 77 bytes.
#include <algorithm>
#include <array>

#include "fuzz/fuzz_support.h"
#include "stats/stats_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  std::array<uint8_t, kStatsRecordSize> raw{};
  std::copy_n(data, std::min(size, kStatsRecordSize), raw.begin());
  StatsRecord rec = decode_stats_record(raw);
  const StatsBytes again = encode_stats_record(rec);
  fuzz::check(std::equal(again.begin(), again.end(), raw.begin()), "decode then encode is the record");
  const std::string_view rest = fuzz::text(data, size);
  set_last_caller(rec, rest.substr(0, std::min<size_t>(rest.size(), 30)), rest);
  set_last_time(rec, size % 24, size % 60);
  reset_stats_record(rec, size % 2 == 0);
  (void)encode_stats_record(rec);
  return 0;
}
