// The clock: local date and time, a monotonic millisecond count, sleep, and
// the BIOS tick count derived from the time of day.
//
// Nothing in the programs reads the system clock or sleeps except through a
// Clock. RealClock uses the system clock; ManualClock advances only when the
// program sleeps or a test moves it, so that a five-minute time-out runs in
// microseconds and any date (a Thursday at 17:01) can be pinned.
#pragma once

#include <cstdint>

namespace kestro {

struct DateTime {
  int year = 1970;   // full year, e.g. 1992
  int month = 1;     // 1-12
  int day = 1;       // 1-31
  int hour = 0;      // 0-23
  int minute = 0;    // 0-59
  int second = 0;    // 0-59
  int millisecond = 0;
  int weekday = 4;   // 0 = Sunday ... 6 = Saturday (filled in by the clock)
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian) and back.
int64_t days_from_civil(int year, int month, int day);
void civil_from_days(int64_t days, int& year, int& month, int& day);
// 0 = Sunday.
int weekday_from_days(int64_t days);

constexpr uint32_t kBiosTicksPerDay = 1573040;  // 0 .. 1,573,039, wrapping at midnight

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime local_now() const = 0;
  virtual int64_t monotonic_ms() const = 0;
  virtual void sleep_ms(int64_t ms) = 0;

  // The BIOS timer tick count (18.2 a second) of the current local time of day.
  uint32_t bios_ticks() const;
};

class RealClock final : public Clock {
 public:
  DateTime local_now() const override;
  int64_t monotonic_ms() const override;
  void sleep_ms(int64_t ms) override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(const DateTime& start);
  DateTime local_now() const override;
  int64_t monotonic_ms() const override { return monotonic_ms_; }
  // Sleeping moves the clock; nothing really waits.
  void sleep_ms(int64_t ms) override { advance_ms(ms); }

  void advance_ms(int64_t ms);
  void advance_seconds(int64_t s) { advance_ms(s * 1000); }
  // Sets the local date and time; the monotonic count is not moved back.
  void set_local(const DateTime& t);
  // Total milliseconds slept or advanced so far.
  int64_t elapsed_ms() const { return monotonic_ms_; }

 private:
  int64_t local_ms_ = 0;      // milliseconds since 1970-01-01 00:00 local
  int64_t monotonic_ms_ = 0;
};

}  // namespace kestro
