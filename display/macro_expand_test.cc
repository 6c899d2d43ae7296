// Every macro's expansion against a fixture PCBOARD.SYS / PCBOARD.DAT pair,
// the colour codes in a text, and the display file's forms and pieces,
// through the sysop's preview (the path every caller's text takes too).
#include <string>

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "display/macro_table.h"

namespace kestro::macdsp {
namespace {

using namespace testing;

class MacroExpand : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.drop.connect = "9600";
    board_.drop.first_name = "John";
    board_.write();
  }
  std::string expand(const std::string& text, bool plain = false) {
    board_.write_drop();
    board_.write_file("SCREEN", text);
    return preview_body(board_, "SCREEN", plain, clock_);
  }
  BoardDir board_;
  ManualClock clock_{kMorning};
};

TEST_F(MacroExpand, EveryWord) {
  const std::string more = "(Help), More? " + [] {
    std::string s;
    for (int i = 0; i < 14; ++i) s += "\b \b";
    return s;
  }();
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"@AUTOMORE@", ""},
      {"@BEEP@", "\a"},
      {"@BOARDNAME@", "The Lantern Hall BBS"},
      {"@BPS@", "9600 "},
      {"@BYTELIMIT@", "2,097,152"},   // 2048 K-bytes
      {"@BYTERATIO@", "1:1"},
      {"@BYTESAVAIL@", ""},
      {"@BYTESLEFT@", "2,097,152"},
      {"@BYTESUSED@", ""},
      {"@CITY@", ""},
      {"@CLREOL@", "\x1b[K"},
      {"@CLS@", "\x1b[2J"},
      {"@CONFNAME@", ""},
      {"@CONFNUM@", "0"},
      {"@CURMSGNUM@", ""},
      {"@DATAPHONE@", ""},
      {"@DAYBYTES@", "2,097,152"},
      {"@DLBYTES@", "0"},
      {"@DLFILES@", "0"},
      {"@EVENT@", "02:30"},
      {"@EXPDATE@", "00-00-00"},
      {"@EXPDAYS@", ""},
      {"@FILERATIO@", "1:1"},
      {"@FIRSTU@", "JOHN"},
      {"@FIRST@", "John"},
      {"@HOMEPHONE@", ""},
      {"@HIGHMSGNUM@", ""},
      {"@INCONF@", ""},
      {"@KBLEFT@", "2,048"},
      {"@KBLIMIT@", "2,048"},
      {"@LASTCALLERNODE@", ""},
      {"@LASTCALLERSYSTEM@", ""},
      {"@LASTDATEON@", "00-00-00"},
      {"@LASTTIMEON@", ""},
      {"@LOWMSGNUM@", ""},
      {"@MINLEFT@", "45"},
      {"@MORE@", more},
      {"@MSGLEFT@", "0"},
      {"@MSGREAD@", "0"},
      {"@NODE@", "3"},
      {"@NUMBLT@", ""},
      {"@NUMCALLS@", ""},
      {"@NUMDIR@", ""},
      {"@NUMTIMESON@", "0"},
      {"@OFFHOURS@", "@OFFHOURS"},
      {"@OPTEXT@", ""},
      {"@PAUSE@", more},
      {"@POFF@", ""},
      {"@PON@", ""},
      {"@PROLTR@", ""},
      {"@PRODESC@", ""},
      {"@QOFF@", ""},
      {"@QON@", ""},
      {"@SECURITY@", "0"},
      {"@SYSDATE@", "03-02-92"},
      {"@SYSOPIN@", "08:00"},
      {"@SYSOPOUT@", "22:00"},
      {"@SYSTIME@", "07:30"},
      {"@TIMELIMIT@", "60"},
      {"@TIMELEFT@", "45"},
      {"@TIMEUSED@", "30"},
      {"@TOTALTIME@", "30"},
      {"@UPBYTES@", "0"},
      {"@UPFILES@", "0"},
      {"@USER@", "JOHN Q PUBLIC"},
      {"@WAIT@", "Press (Enter) to continue? "},
      {"@WHO@", "@WHO@"},
      {"@BYTESDEP@", ""},
      {"@MINDEP@", ""},
      {"@TBYTESDEP@", ""},
      {"@BYTESWD@", ""},
      {"@MAXBYTES@", ""},
      {"@MAXTIME@", ""},
      {"@MINAVAIL@", ""},
      {"@TBYTESWD@", ""},
      // Unchanged.
      {"@FIRSTNAME@", "@FIRSTNAME@"},
      {"@BEEP", "@BEEP"},
      {"@", "@"},
      {"mail me @ home", "mail me @ home"},
      {"@@BEEP@", "@@BEEP@"},
      {"@user@", "@user@"},
      {"@X1e", "@X1e"},
      {"@XG1", "@XG1"},
      {"50% off, %s %d %%", "50% off, %s %d %%"},
      // Around other text.
      {"Hi @FIRST@, @MINLEFT@ min.", "Hi John, 45 min."},
      {"@USER@@NODE@", "JOHN Q PUBLIC3"},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(expand(c.text)), shown(c.expected));
    ++checked;
  }
  EXPECT_EQ(checked, 75 + 11);
}

TEST_F(MacroExpand, UnlimitedDownloads) {
  board_.drop.download_k = 32767;
  for (const char* w : {"@BYTELIMIT@", "@BYTESLEFT@", "@DAYBYTES@", "@KBLIMIT@", "@KBLEFT@"}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(expand(w), "UNLIMITED");
  }
  board_.drop.download_k = 2048;
  EXPECT_EQ(expand("@KBLIMIT@ @BYTELIMIT@"), "2,048 2,097,152");
}

TEST_F(MacroExpand, ALongPcboardDatLineShiftsNothing) {
  // Line 10 (a path on a real board) of 300 characters: the node, the board
  // name and the sysop's times are still read from their own lines.
  board_.dat_[10] = std::string(300, 'x');
  board_.dat_[94] = std::string(70, 'B');  // cut to 63
  board_.write_dat();
  EXPECT_EQ(expand("@NODE@ @SYSOPIN@-@SYSOPOUT@ @BOARDNAME@"),
            "3 08:00-22:00 " + std::string(63, 'B'));
  board_.dat_lines = 92;  // a short file: the missing lines are empty
  board_.write_dat();
  EXPECT_EQ(expand("[@BOARDNAME@][@SYSOPIN@]@NODE@"), "[][]3");
}

TEST_F(MacroExpand, DatesFromTheYear2000OnHaveTwoDigits) {
  clock_.set_local(DateTime{2026, 12, 25, 0, 10, 0, 0, 5});
  board_.drop.logon_time = "23:50";  // the visit began before midnight
  EXPECT_EQ(expand("@SYSDATE@ @SYSTIME@ @TIMEUSED@"), "12-25-26 00:10 20");
}

TEST_F(MacroExpand, CreditCountsInMinutesLeft) {
  board_.drop.credit = 10;
  EXPECT_EQ(expand("@MINLEFT@"), "55");
  board_.drop.credit = 0;
  board_.drop.minutes_left = 0;
  EXPECT_EQ(expand("@TIMELEFT@"), "0");
}

TEST_F(MacroExpand, ColourCodesInAnsiMode) {
  // From 07h: @X1E; @X00 keeps 1Eh; @X0F; @XFF back to 1Eh.
  EXPECT_EQ(shown(expand("@X1EA@X00B@X0FC@XFFD")),
            shown("\x1b[0;44;1;33mAB\x1b[0;1;37mC\x1b[0;44;1;33mD"));
  // The same colour twice sends nothing the second time.
  EXPECT_EQ(shown(expand("@X0Fa@X0Fb")), shown("\x1b[1;37mab"));
  // @X00 at the start keeps 07h; @XFF then returns to it.
  EXPECT_EQ(shown(expand("@X00@X0Fhi@XFF")), shown("\x1b[1;37mhi\x1b[0m"));
}

TEST_F(MacroExpand, PlainCallerGetsNoColourNorScreenCodes) {
  EXPECT_EQ(shown(expand("@X0FHello@CLS@ there@CLREOL@@X1E!", true)), "Hello there!");
  const std::string out = expand("@X9C@CLS@@CLREOL@@USER@", true);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out, "JOHN Q PUBLIC");
}

TEST_F(MacroExpand, RandomTextsWithoutMacrosPassUnchanged) {
  // Texts built from at signs, letters of every kind, digits and blanks
  // that never spell a table word: the scanner must print them as they are.
  const std::string alphabet = "@@@XxGJRVZYabc019 :;%";
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int i = 0; i < 200; ++i) {
    std::string text;
    const int len = 1 + static_cast<int>(next() % 60);
    for (int k = 0; k < len; ++k) text += alphabet[next() % alphabet.size()];
    // A colour code is a macro; keep the cases that hold none.
    if (find_macro(text).index != kNoMacro) continue;
    SCOPED_TRACE(text);
    EXPECT_EQ(expand(text, true), text);
  }
}

// ---- the display file ---------------------------------------------------------------

TEST_F(MacroExpand, GraphicsFileChosenForAnsiCallers) {
  board_.write_file("NEWS", "plain news\r\n");
  board_.write_file("NEWSG", "ansi news\r\n");
  EXPECT_EQ(preview_body(board_, "NEWS", false, clock_), "ansi news\r\n");
  EXPECT_EQ(preview_body(board_, "NEWS", true, clock_), "plain news\r\n");
  std::filesystem::remove(board_.file("NEWSG"));
  EXPECT_EQ(preview_body(board_, "NEWS", false, clock_), "plain news\r\n");
}

TEST_F(MacroExpand, MissingFileLine) {
  const std::string name = board_.file("NOPE").string();
  EXPECT_EQ(preview_body(board_, "NOPE", true, clock_),
            "Notify Sysop [" + name + "] File is Missing?\r\n");
  EXPECT_EQ(shown(preview_body(board_, "NOPE", false, clock_)),
            shown("\x1b[1;37mNotify Sysop \x1b[33m[" + name + "] \x1b[37mFile is Missing?\r\n"));
}

TEST_F(MacroExpand, LongLineIsShownInPiecesOf249) {
  // A macro across the 249-character boundary is split between two pieces
  // and stays text; the line gets one new line, after its second piece.
  const std::string line = std::string(246, 'A') + "@USER@" + std::string(48, 'B');
  ASSERT_EQ(line.size(), 300u);
  board_.write_file("LONG", line + "\r\n@USER@\r\n");
  EXPECT_EQ(preview_body(board_, "LONG", true, clock_), line + "\r\nJOHN Q PUBLIC\r\n");
}

// A file longer than the door's reads: CR LF split between two reads, a
// bare CR, lines longer than 249 characters across a read's end, and the
// ^Z that ends it, shown exactly as the whole file read at once would be.
TEST_F(MacroExpand, AFileReadInBlocksShowsAsTheWholeFileWould) {
  std::string raw;
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  while (raw.size() < 300 * 1024) {
    const std::size_t len = next() % 600;
    for (std::size_t k = 0; k < len; ++k) raw += static_cast<char>('a' + k % 26);
    static const char* const kEnds[] = {"\r\n", "\n", "\r", "\r\r\n"};
    raw += kEnds[next() % 4];
    // Now and then a CR LF that falls on a read's boundary.
    if (raw.size() % 65536 > 65000) raw.append(65535 - raw.size() % 65536, 'z') += "\r\n";
  }
  raw += "the end\x1a and what follows the end mark\r\n";
  // The rule on the whole text: the end mark, CR LF as LF, pieces of at most
  // 249 characters up to a line feed, a piece's LF or CR a new line.
  std::string text = raw.substr(0, raw.find('\x1a'));
  std::string mode;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) mode += text[i];
  std::string expected;
  for (std::size_t pos = 0; pos < mode.size();) {
    std::size_t len = std::min<std::size_t>(249, mode.size() - pos);
    const std::size_t lf = mode.find('\n', pos);
    if (lf != std::string::npos && lf - pos + 1 < len) len = lf - pos + 1;
    std::string piece = mode.substr(pos, len);
    pos += len;
    const bool end = piece.back() == '\n' || piece.back() == '\r';
    if (end) piece.pop_back();
    expected += piece + (end ? "\r\n" : "");
  }
  board_.write_file("BIG", raw);
  const std::string got = preview_body(board_, "BIG", true, clock_);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(MacroExpand, FileTextModeLineEndsAndEndMark) {
  // CR LF and a lone LF end lines alike; a ^Z ends the file.
  board_.write_file("MIX", "one\r\ntwo\nthree\r\n\x1agarbage\r\n");
  EXPECT_EQ(preview_body(board_, "MIX", true, clock_), "one\r\ntwo\r\nthree\r\n");
  // A leading ";" is kept outside a log-off.
  board_.write_file("SEMI", ";note\r\n");
  EXPECT_EQ(preview_body(board_, "SEMI", true, clock_), ";note\r\n");
}

}  // namespace
}  // namespace kestro::macdsp
