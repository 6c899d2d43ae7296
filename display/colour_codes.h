// @X colour codes: the shortest ANSI sequence that moves a caller's
// terminal from one PC text attribute to another.
//
// Attributes are PC text attributes: low nibble foreground 0-15 (8-15
// bright), high nibble background 0-7 plus the blink bit 8.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::macdsp {

constexpr std::uint8_t kStartColour = 0x07;

// "" when the two are equal; ESC "[7m" for 70h; otherwise ESC "[" with a
// reset "0;" where one is needed (current 00h, other background, bright to
// not bright), the background ("5;" for blink, "4n;"), "1;" when the new
// foreground turns bright, "3n", and "m".
std::string colour_change(std::uint8_t current, std::uint8_t next);

}  // namespace kestro::macdsp
