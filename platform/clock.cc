/*
 * Converts between calendar dates and day counts, and supplies real and manual time on top of
 * that. RealClock asks the system on each call. ManualClock keeps a local and a monotonic count
 * that advance together, while setting the date moves only the local one. BIOS ticks are derived
 * from the local time of day, so they work the same on either clock.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace kestro {

// Howard Hinnant's civil calendar algorithms.
int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last. For 1992-04-01: era 4, yoe 392, mp
  // 1, doy 31, doe 143206, result 8126.
  int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Shifted down for negative values, because division truncates toward zero and the era must
  // round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int weekday_from_days(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
}

uint32_t Clock::bios_ticks() const {
  const DateTime t = local_now();
  const int64_t ms = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
  // Multiplies before dividing, in 64 bits, to keep the fraction: noon gives 786520 and the last
  // millisecond of the day 1573039.
  return static_cast<uint32_t>(ms * kBiosTicksPerDay / 86400000LL);
}

DateTime RealClock::local_now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  DateTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  // A leap second can be reported as 60; DateTime keeps to 0-59.
  t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  t.weekday = parts.tm_wday;
  return t;
}

int64_t RealClock::monotonic_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void RealClock::sleep_ms(int64_t ms) {
  if (ms <= 0) return;
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
    // A signal (Ctrl-Break) cuts the sleep short so the caller can poll its flag.
    return;
  }
}

ManualClock::ManualClock(const DateTime& start) { set_local(start); }

void ManualClock::set_local(const DateTime& t) {
  local_ms_ = days_from_civil(t.year, t.month, t.day) * 86400000LL +
              ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
}

void ManualClock::advance_ms(int64_t ms) {
  // Zero and negative steps are ignored, so the monotonic count never runs back.
  if (ms <= 0) return;
  local_ms_ += ms;
  monotonic_ms_ += ms;
}

DateTime ManualClock::local_now() const {
  int64_t days = local_ms_ / 86400000LL;
  int64_t rest = local_ms_ % 86400000LL;
  // Times before 1970 leave a negative remainder: -1 ms becomes day -1 at 23:59:59.999.
  if (rest < 0) {
    rest += 86400000LL;
    --days;
  }
  DateTime t;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  t.weekday = weekday_from_days(days);
  return t;
}

}  // namespace kestro
