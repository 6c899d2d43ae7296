// Fixed-width text fields and the Microsoft binary format single.
#include "formats/bytes.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kestro {

// Moves text and numbers between C++ values and fixed places in a record buffer. The writers cut a
// text to its field and fill the rest, so no old bytes remain except where put_text leaves the
// last one alone. The readers of space-padded fields first find the length by spaces and then pass
// the raw bytes through cut_at_nul. The MBF functions take four bytes apart or build them, and the
// integer reader rests on the double one. Offsets and sizes are not checked here.
void put_padded(MutableBytes b, std::size_t off, std::size_t size, std::string_view text,
                char pad) {
  const std::size_t n = std::min(size, text.size());
  if (n > 0) std::memcpy(b.data() + off, text.data(), n);  // an empty view may hold no pointer
  std::memset(b.data() + off + n, static_cast<unsigned char>(pad), size - n);
}

std::string get_text(Bytes b, std::size_t off, std::size_t size) {
  const auto* p = reinterpret_cast<const char*>(b.data() + off);
  const void* nul = std::memchr(p, 0, size);
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : size;
  return std::string(p, n);
}

void put_text(MutableBytes b, std::size_t off, std::size_t size, std::string_view text,
              bool clear_last) {
  if (size == 0) return;
  const std::size_t n = std::min(size - 1, text.size());
  if (n > 0) std::memcpy(b.data() + off, text.data(), n);
  // NULs up to the last byte but one; the last byte is the field's own
  // terminator and is touched only for a fresh record.
  if (size - 1 > n) std::memset(b.data() + off + n, 0, size - 1 - n);
  // A text that fills size - 1 bytes leaves no NUL before the last byte, so that byte is written
  // even without clear_last.
  if (clear_last || n == size - 1) b[off + size - 1] = 0;
}

std::string blank_control_bytes(std::string_view text) {
  std::string out(text);
  // The cast matters where char is signed: bytes from 80h up would count as negative and be
  // blanked too.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

std::string cut_at_nul(std::string s) {
  const std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::string get_word(Bytes b, std::size_t off, std::size_t size) {
  std::size_t n = 0;
  while (n < size && b[off + n] != ' ') ++n;
  return cut_at_nul(get_raw(b, off, n));
}

// Stopping at n > 1 keeps one space of a blank field; a field of size 0 gives an empty string.
std::string get_trimmed(Bytes b, std::size_t off, std::size_t size) {
  std::size_t n = size;
  while (n > 1 && b[off + n - 1] == ' ') --n;
  return cut_at_nul(get_raw(b, off, n));
}

double mbf_single_to_double(Bytes b, std::size_t off) {
  const int exponent = b[off + 3];
  if (exponent == 0) return 0.0;
  const std::uint32_t mantissa = static_cast<std::uint32_t>(b[off]) |
                                 (static_cast<std::uint32_t>(b[off + 1]) << 8) |
                                 (static_cast<std::uint32_t>(b[off + 2] & 0x7F) << 16);
  // 8388608 is 2^23, the weight of the 23 stored mantissa bits. Bytes 00 00 61 8C give 1.7578125 x
  // 2^(140 - 129) = 3600.
  const double value =
      std::ldexp(1.0 + static_cast<double>(mantissa) / 8388608.0, exponent - 129);
  return (b[off + 2] & 0x80) ? -value : value;
}

std::int32_t mbf_single_to_int(Bytes b, std::size_t off) {
  const double v = std::trunc(mbf_single_to_double(b, off));
  // The limits are tested before the cast, since converting a double outside the int32 range is
  // undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

void put_mbf_single(MutableBytes b, std::size_t off, double value) {
  if (value == 0.0 || !std::isfinite(value)) {
    for (std::size_t i = 0; i < 4; ++i) b[off + i] = 0;
    return;
  }
  const bool negative = value < 0;
  int e = 0;
  const double frac = std::frexp(std::fabs(value), &e);  // frac in [0.5, 1)
  // value = (2 * frac) * 2^(e - 1), with 2 * frac in [1, 2).
  auto mantissa = static_cast<std::uint32_t>(std::llround((2.0 * frac - 1.0) * 8388608.0));
  int exponent = e - 1 + 129;
  if (mantissa >= 8388608u) {  // rounding carried into the next power of two
    mantissa = 0;
    ++exponent;
  }
  // Tested after the carry, which can raise the exponent by one. Values too small or too large are
  // both stored as zero, not as the nearest limit.
  if (exponent <= 0 || exponent > 255) {
    for (std::size_t i = 0; i < 4; ++i) b[off + i] = 0;
    return;
  }
  b[off] = static_cast<std::uint8_t>(mantissa & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>((mantissa >> 8) & 0xFF);
  // The leading 1 of the mantissa is never stored; its bit holds the sign.
  b[off + 2] = static_cast<std::uint8_t>(((mantissa >> 16) & 0x7F) | (negative ? 0x80 : 0));
  b[off + 3] = static_cast<std::uint8_t>(exponent);
}

}  // namespace kestro
