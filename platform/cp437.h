// Code page 437, the PC's character set, for display on a Unicode terminal.
//
// All texts in the programs are CP437 bytes; only the local renderer turns
// them into Unicode. The table gives the glyph the PC shows for every byte,
// 0x01-0x1F included (smileys, card suits, arrows), since a byte written with
// the BIOS character service appears as that glyph. Byte 0x00 shows as a blank.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// The Unicode code point shown for a CP437 byte.
char32_t cp437_to_unicode(uint8_t byte);
const std::array<char32_t, 256>& cp437_table();

// The CP437 byte for a code point, if the code page has it (ASCII maps to
// itself; control characters 0x00-0x1F and 0x7F map to themselves, so that
// typed control keys survive the round trip).
std::optional<uint8_t> unicode_to_cp437(char32_t cp);

// UTF-8 encoding of one code point (invalid ones as U+FFFD) and of a CP437 text.
void append_utf8(std::string& out, char32_t cp);
std::string cp437_to_utf8(std::string_view bytes);

// Decodes UTF-8 one byte at a time (for typed input). Malformed input yields
// U+FFFD once per bad sequence.
class Utf8Decoder {
 public:
  // Appends what the byte completes to `out`: nothing while a sequence is
  // incomplete, a code point, or U+FFFD for a broken sequence followed by
  // the code point of the byte that broke it.
  void feed(uint8_t byte, std::u32string& out);
  bool pending() const { return need_ > 0; }

 private:
  char32_t cp_ = 0;
  int need_ = 0;
  char32_t min_ = 0;
};

}  // namespace kestro
