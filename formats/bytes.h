// Byte-level helpers for the BBS's fixed-layout records: little-endian
// integers, fixed-width texts and the Microsoft binary format single that
// old PCBoard versions wrote.
//
// Every record codec reads and writes its fields at explicit offsets with
// these helpers; nothing casts a struct over a buffer. An access past the end
// of the buffer is a broken invariant of the caller (the codecs check sizes
// first) and is not reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestro {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

inline std::uint16_t get_u16le(Bytes b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::int16_t get_i16le(Bytes b, std::size_t off) {
  return static_cast<std::int16_t>(get_u16le(b, off));
}
inline void put_u16le(MutableBytes b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_i16le(MutableBytes b, std::size_t off, std::int16_t v) {
  put_u16le(b, off, static_cast<std::uint16_t>(v));
}
inline std::uint32_t get_u32le(Bytes b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline void put_u32le(MutableBytes b, std::size_t off, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The bytes of a field exactly as stored (no trimming, NULs included).
inline std::string get_raw(Bytes b, std::size_t off, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(b.data() + off), size);
}
// Copies `text` into the field, at most `size` bytes, the rest filled with
// `pad` (spaces for the space-padded fields of PCBoard's records).
void put_padded(MutableBytes b, std::size_t off, std::size_t size, std::string_view text,
                char pad = ' ');

// A NUL-terminated text field: the bytes up to the first NUL, or up to the
// end of the field when it holds no NUL (a damaged field never runs into the
// next one).
std::string get_text(Bytes b, std::size_t off, std::size_t size);
// Stores a NUL-terminated text: at most size - 1 characters, then NULs up to
// the field's last byte but one; the last byte is set to NUL only when
// `clear_last` (a fresh record), otherwise it keeps what it holds.
void put_text(MutableBytes b, std::size_t off, std::size_t size, std::string_view text,
              bool clear_last = true);

// The decoded texts of the space-padded fields below end at a NUL byte, as
// the BBS's own programs read them: a field that another program padded
// with NULs gives the same text as one padded with spaces, and no decoded
// name carries NUL bytes into a screen, a log or a database line.
std::string cut_at_nul(std::string s);

// The text with each control byte (below 20h: CR, LF, NUL, ...) made a
// blank: what a caller's or a board's text becomes before it goes into a
// line of a file read line by line (VERIFY.FON, the callers log, the error
// log), where a CR or LF inside would split the line and forge another.
std::string blank_control_bytes(std::string_view text);

// Space-padded text taken up to its first space (PCBOARD.SYS text fields),
// and up to a NUL before that.
std::string get_word(Bytes b, std::size_t off, std::size_t size);
// Space-padded text with trailing spaces removed, keeping at least one
// character (a field of only spaces gives one space), as the USERS record
// decodes its names; the text then ends at its first NUL, if any.
std::string get_trimmed(Bytes b, std::size_t off, std::size_t size);

// Microsoft binary format single at b[off..off+3]: mantissa bytes 0-2 (sign in
// bit 7 of byte 2, implicit leading 1), exponent byte 3 with bias 129; an
// exponent of 0 is the value 0.
double mbf_single_to_double(Bytes b, std::size_t off);
// The same, truncated toward zero to a whole number (saturating at the 32-bit
// range).
std::int32_t mbf_single_to_int(Bytes b, std::size_t off);
// Encodes a whole number as an MBF single (for writing test and sample files).
void put_mbf_single(MutableBytes b, std::size_t off, double value);

}  // namespace kestro
