// colour_change: PC attribute to ANSI SGR.
#include "display/colour_codes.h"

namespace kestro::macdsp {
namespace {

// The ANSI colour digit of PC colour 0-7.
constexpr char kAnsiDigit[] = "04261537";

}  // namespace

std::string colour_change(std::uint8_t current, std::uint8_t next) {
  if (next == current) return {};
  if (next == 0x70) return "\x1b[7m";
  std::string out = "\x1b[";
  int cur_back = current >> 4, cur_fore = current & 0x0F;
  int new_back = next >> 4;
  const int new_fore = next & 0x0F;
  const bool reset = current == 0 || cur_back != new_back || (cur_fore >= 8 && new_fore < 8);
  if (reset) {
    out += "0;";
    // After "0;" the terminal is back at 7 on black, so both sides are tracked from there: black
    // needs no code, and a bright colour gets its "1;" again, as in 1Eh to 0Fh.
    cur_fore = 7;
    if (new_back != 0) {
      if (new_back & 8) {
        out += "5;";
        new_back &= 7;
      }
      out += '4';
      out += kAnsiDigit[new_back];
      out += ';';
    }
  }
  if (new_fore != cur_fore) {
    if (new_fore >= 8 && cur_fore < 8) out += "1;";
    out += '3';
    out += kAnsiDigit[new_fore & 7];
  } else if (out.back() == ';') {
    // Only a reset leads here, as equal attributes returned early: 0Fh to 07h drops the semicolon
    // for "0m".
    out.pop_back();
  }
  out += 'm';
  return out;
}

}  // namespace kestro::macdsp
