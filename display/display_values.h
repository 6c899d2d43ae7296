// The value forms the display door's macros and status rows print: numbers
// with commas, up/down ratios, and the BBS's day numbers.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::macdsp {

// 1,234,567; the minus sign stays in front of the digits.
std::string with_commas(int64_t value);

// The ratio of an up value to a down value: "3.5:1" when more went down,
// "1:1" when equal, "1:2.0" when more went up. A quotient is its whole part,
// "." and its first decimal (truncated); one by 0 is the dividend and ".0".
std::string ratio_text(int64_t up, int64_t down);

// Day number of a date (0 is "no date"): the BBS's count of days, with
// a two-digit year taken from 1900. Full years are kept, so dates from 2000
// on count on past 1999.
int32_t day_number(int month, int day, int year);
// A day number as "MM-DD-YY" (the year's last two digits); 0 is "00-00-00".
std::string day_number_text(int32_t n);

// printf into a string of whatever length the text needs.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Two digits of a year as the BBS's dates print it: 1992 -> 92, 2026 -> 26.
inline int two_digit_year(int year) { return ((year % 100) + 100) % 100; }

}  // namespace kestro::macdsp
