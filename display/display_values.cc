// Number, ratio and day-number texts.
#include "display/display_values.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kestro::macdsp {
namespace {

// Days of the year that lie before each month's first day, indexed by month minus 1.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysBeforeLeap[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

std::string quotient(int64_t a, int64_t b) {
  if (b == 0) return std::to_string(a) + ".0";
  const int64_t whole = a / b;
  // Scales by ten before dividing: 7 to 2 gives 70 / 2 = 35, whose last digit is the decimal of
  // "3.5".
  const int64_t tenth = std::llabs((a * 10 / b) % 10);
  return std::to_string(whole) + "." + std::to_string(tenth);
}

}  // namespace

std::string format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The measuring pass uses up its argument list, so the writing pass needs one of its own.
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the NUL, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, ap);
  va_end(ap);
  return out;
}

std::string with_commas(int64_t value) {
  const bool negative = value < 0;
  // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: in 1234567 before the 2 and the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string ratio_text(int64_t up, int64_t down) {
  if (down > up) return quotient(down, up) + ":1";
  if (down == up) return "1:1";
  return "1:" + quotient(up, down);
}

int32_t day_number(int month, int day, int year) {
  if (year < 100) year += 1900;
  if (month < 1 || month > 12) month = 1;
  int64_t t = static_cast<int64_t>(year) * 36525;
  // Years count in hundredths of a day. Taking one hundredth off a leap year's exact multiple
  // lowers the truncated day count by 1, as its leap day is still to come.
  if (year % 4 == 0 && month <= 2) t -= 1;
  return static_cast<int32_t>((t - 69397500) / 100 + kDaysBefore[month - 1] + day);
}

std::string day_number_text(int32_t n) {
  if (n == 0) return "00-00-00";
  // The reverse of day_number(): 2 March 1992 is 33603 + 59 + 2 = 33664, which gives y = 92 and r
  // = 61, made 62 for the leap year, so month 3 and day 2.
  const int64_t y = (static_cast<int64_t>(n) * 100) / 36525;
  const int64_t t = y * 36525;
  int64_t r = n - t / 100;
  const bool leap = t % 100 == 0;
  if (leap) r += 1;
  const int* before = leap ? kDaysBeforeLeap : kDaysBefore;
  int month = 1;
  // The last month with fewer days before it than r wins.
  for (int m = 1; m <= 12; ++m)
    if (before[m - 1] < r) month = m;
  const int64_t d = r - before[month - 1];
  return format_text("%02d-%02d-%02d", month, static_cast<int>(d),
                     two_digit_year(static_cast<int>(1900 + y)));
}

}  // namespace kestro::macdsp
