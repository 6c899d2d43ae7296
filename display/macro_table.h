// The BBS's @-macro words as the display door knows them, and the scanner
// that finds the next macro in a text.
//
// A macro is "@", an upper-case word of the table and a closing "@"
// (@USER@), matched exactly and case-sensitively; a colour code is "@X" and
// two hexadecimal digits 0-9 A-F with no closing "@" (@X1E). Words begin
// with A to X except G, J, R and V; X is the colour code. The scan looks only
// at the letter after an "@" and then at the few words that begin with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestro::macdsp {

// Indices as the table numbers them; the colour code is 68.
enum Macro : int {
  kNoMacro = 0,
  kAutoMore = 1, kBeep, kBoardName, kBps, kByteLimit, kByteRatio, kBytesAvail, kBytesLeft,
  kBytesUsed, kCity, kClrEol, kCls, kConfName, kConfNum, kCurMsgNum, kDataPhone, kDayBytes,
  kDlBytes, kDlFiles, kEvent, kExpDate, kExpDays, kFileRatio, kFirstU, kFirst, kHomePhone,
  kHighMsgNum, kInConf, kKbLeft, kKbLimit, kLastCallerNode, kLastCallerSystem, kLastDateOn,
  kLastTimeOn, kLowMsgNum, kMinLeft, kMore, kMsgLeft, kMsgRead, kNode, kNumBlt, kNumCalls,
  kNumDir, kNumTimesOn, kOffHours, kOpText, kPause, kPOff, kPOn, kProLtr, kProDesc, kQOff, kQOn,
  kSecurity, kSysDate, kSysopIn, kSysopOut, kSysTime, kTimeLimit, kTimeLeft, kTimeUsed,
  kTotalTime, kUpBytes, kUpFiles, kUser, kWait, kWho,
  kColourCode = 68,
  kBytesDep = 69, kMinDep, kTBytesDep, kBytesWd, kMaxBytes, kMaxTime, kMinAvail, kTBytesWd,
};
constexpr int kMacroCount = 76;

// The word of an index 1-76 other than 68 ("AUTOMORE"); "" otherwise.
std::string_view macro_word(int index);

struct MacroMatch {
  int index = kNoMacro;  // kNoMacro: no macro in the rest of the text
  std::size_t start = 0; // the macro's first "@"
  std::size_t end = 0;   // just after it
  std::uint8_t colour = 0;  // kColourCode: the attribute byte
};

// The first macro or colour code in text[from..].
MacroMatch find_macro(std::string_view text, std::size_t from = 0);

}  // namespace kestro::macdsp
