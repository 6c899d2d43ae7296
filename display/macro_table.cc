// The macro table, by first letter, and find_macro.
#include "display/macro_table.h"

#include <array>

namespace kestro::macdsp {
namespace {

// Finds the next macro in a text with a constant word table grouped by first letter. The table
// yields one range of entries per letter; find_macro goes from "@" to "@", picks the range by the
// letter that follows and compares only those words. Nothing is kept between calls, so a caller
// goes on by passing the last match's end as the next start.
struct Word {
  std::string_view text;
  // The Macro value, not the position in kWords: BYTESDEP is 69 yet stands among the B words.
  int index;
};

// Sorted by first letter as the BBS's table is; within a letter in the
// table's order.
constexpr std::array<Word, kMacroCount - 1> kWords{{
    {"AUTOMORE", kAutoMore},
    {"BEEP", kBeep}, {"BOARDNAME", kBoardName}, {"BPS", kBps}, {"BYTELIMIT", kByteLimit},
    {"BYTERATIO", kByteRatio}, {"BYTESAVAIL", kBytesAvail}, {"BYTESLEFT", kBytesLeft},
    {"BYTESUSED", kBytesUsed}, {"BYTESDEP", kBytesDep}, {"BYTESWD", kBytesWd},
    {"CITY", kCity}, {"CLREOL", kClrEol}, {"CLS", kCls}, {"CONFNAME", kConfName},
    {"CONFNUM", kConfNum}, {"CURMSGNUM", kCurMsgNum},
    {"DATAPHONE", kDataPhone}, {"DAYBYTES", kDayBytes}, {"DLBYTES", kDlBytes},
    {"DLFILES", kDlFiles},
    {"EVENT", kEvent}, {"EXPDATE", kExpDate}, {"EXPDAYS", kExpDays},
    {"FILERATIO", kFileRatio}, {"FIRSTU", kFirstU}, {"FIRST", kFirst},
    {"HOMEPHONE", kHomePhone}, {"HIGHMSGNUM", kHighMsgNum},
    {"INCONF", kInConf},
    {"KBLEFT", kKbLeft}, {"KBLIMIT", kKbLimit},
    {"LASTCALLERNODE", kLastCallerNode}, {"LASTCALLERSYSTEM", kLastCallerSystem},
    {"LASTDATEON", kLastDateOn}, {"LASTTIMEON", kLastTimeOn}, {"LOWMSGNUM", kLowMsgNum},
    {"MINLEFT", kMinLeft}, {"MORE", kMore}, {"MSGLEFT", kMsgLeft}, {"MSGREAD", kMsgRead},
    {"MINDEP", kMinDep}, {"MAXBYTES", kMaxBytes}, {"MAXTIME", kMaxTime},
    {"MINAVAIL", kMinAvail},
    {"NODE", kNode}, {"NUMBLT", kNumBlt}, {"NUMCALLS", kNumCalls}, {"NUMDIR", kNumDir},
    {"NUMTIMESON", kNumTimesOn},
    {"OFFHOURS", kOffHours}, {"OPTEXT", kOpText},
    {"PAUSE", kPause}, {"POFF", kPOff}, {"PON", kPOn}, {"PROLTR", kProLtr},
    {"PRODESC", kProDesc},
    {"QOFF", kQOff}, {"QON", kQOn},
    {"SECURITY", kSecurity}, {"SYSDATE", kSysDate}, {"SYSOPIN", kSysopIn},
    {"SYSOPOUT", kSysopOut}, {"SYSTIME", kSysTime},
    {"TIMELIMIT", kTimeLimit}, {"TIMELEFT", kTimeLeft}, {"TIMEUSED", kTimeUsed},
    {"TOTALTIME", kTotalTime}, {"TBYTESDEP", kTBytesDep}, {"TBYTESWD", kTBytesWd},
    {"UPBYTES", kUpBytes}, {"UPFILES", kUpFiles}, {"USER", kUser},
    {"WAIT", kWait}, {"WHO", kWho},
}};

// Where each letter's words start in kWords, and where they end.
struct LetterRange {
  // Half-open, so the default 0, 0 is an empty range for a letter without words.
  std::size_t first = 0, last = 0;
};

// Takes a letter's words to stand together; an entry out of place would widen the range over other
// letters' words.
constexpr std::array<LetterRange, 26> letter_ranges() {
  std::array<LetterRange, 26> r{};
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    const int l = kWords[i].text[0] - 'A';
    // last is at least 1 once a letter has been seen, so 0 marks its first word. B starts at entry
    // 1 and, with ten words, ends at 11.
    if (r[l].last == 0) r[l].first = i;
    r[l].last = i + 1;
  }
  return r;
}
constexpr std::array<LetterRange, 26> kLetters = letter_ranges();

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Only for characters that is_hex_digit accepts: 'E' gives 14.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

// Searches the whole table, as kWords is not in index order.
std::string_view macro_word(int index) {
  for (const Word& w : kWords)
    if (w.index == index) return w.text;
  return {};
}

MacroMatch find_macro(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while (pos < text.size()) {
    const std::size_t at = text.find('@', pos);
    if (at == std::string_view::npos || at + 1 >= text.size()) break;
    const char letter = text[at + 1];
    // This test also keeps the index into kLetters within its 26 entries.
    if (letter < 'A' || letter > 'X' || letter == 'G' || letter == 'J' || letter == 'R' ||
        letter == 'V') {
      pos = at + 2;  // the letter itself is skipped too: "@@BEEP@" is no macro
      continue;
    }
    if (letter == 'X') {
      // The length is tested first, so that both digits can be read: "@X1" has size 3 and fails.
      if (at + 3 < text.size() && is_hex_digit(text[at + 2]) && is_hex_digit(text[at + 3])) {
        MacroMatch m;
        m.index = kColourCode;
        m.start = at;
        m.end = at + 4;
        // "1E" gives 1 * 16 + 14 = 30, which is 0x1E.
        m.colour = static_cast<std::uint8_t>(hex_value(text[at + 2]) * 16 + hex_value(text[at + 3]));
        return m;
      }
      pos = at + 1;
      continue;
    }
    const LetterRange range = kLetters[letter - 'A'];
    const std::string_view rest = text.substr(at + 1);
    for (std::size_t i = range.first; i < range.last; ++i) {
      const std::string_view w = kWords[i].text;
      // The strict size test guarantees a character after the word; requiring "@" there keeps
      // FIRST from matching in "@FIRSTU@", whatever their order in the table.
      if (rest.size() > w.size() && rest.substr(0, w.size()) == w && rest[w.size()] == '@') {
        MacroMatch m;
        m.index = kWords[i].index;
        m.start = at;
        m.end = at + 1 + w.size() + 1;
        return m;
      }
    }
    // Steps over the opening "@" only, since the "@" that ends a failed word may open the next
    // macro.
    pos = at + 1;
  }
  return MacroMatch{};
}

}  // namespace kestro::macdsp
