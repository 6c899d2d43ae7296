// The text drop files read by real lines, and the choice of reader from a
// drop-file path.
#include "formats/drop_info.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::TempDir;
using testing::write_bytes;
using testing::read_bytes;

std::string join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  // The line end goes after the last line too, so a test that wants an unfinished last line has to
  // cut it off again.
  for (const auto& l : lines) out += l + eol;
  return out;
}

// Tests that loop over these tell them apart by the first character, '\r' meaning CR LF, to label
// the trace.
const char* const kEols[] = {"\r\n", "\n"};

// Slash and backslash paths and both letter cases have to give the same guess. The last two rows
// put a drop-file name in a directory, or change the extension, and neither may count.
TEST(DropKindFromPath, LooksAtTheFileNameOnly) {
  struct Case {
    const char* path;
    bool known;
    DropKind kind;
    // Compared for the dorinfo rows alone, where it is the digit in the file name: DORINFO1.DEF
    // gives '1'.
    char node;
  } cases[] = {
      {"/srv/pcboard/DOOR.SYS", true, DropKind::doorsys, ' '},
      {"C:\\PCBOARD\\DOOR.SYS", true, DropKind::doorsys, ' '},
      {"c:\\pcb\\pcboard.sys", true, DropKind::pcboard_new, ' '},
      {"/bbs/node1/PCBOARD.SYS", true, DropKind::pcboard_new, ' '},
      {"C:\\RBBS\\DORINFO1.DEF", true, DropKind::dorinfo, '1'},
      {"/bbs/dorinfo3.def", true, DropKind::dorinfo, '3'},
      {"/wc/callinfo.bbs", true, DropKind::callinfo, ' '},
      {"GENERIC.SYS", true, DropKind::generic, ' '},
      {"/sbbs/node1/DOOR32.SYS", true, DropKind::door32, ' '},
      {"C:\\MYSTIC\\TEMP1\\door32.sys", true, DropKind::door32, ' '},
      {"/door.sys/notes.txt", false, DropKind::pcboard_new, ' '},
      {"/pcboard/callinfo.txt", false, DropKind::pcboard_new, ' '},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DropKindGuess g = drop_kind_from_path(c.path);
    EXPECT_EQ(g.known, c.known);
    // The kind in an unknown row is a filler, so nothing beyond known is compared for it.
    if (!c.known) continue;
    EXPECT_EQ(g.kind, c.kind);
    if (c.kind == DropKind::dorinfo) {
      EXPECT_EQ(g.dorinfo_node, c.node);
    }
  }
}

// CALLINFO.BBS as a Wildcat writer leaves it; the used lines are set, the
// others hold something recognisable.
std::vector<std::string> callinfo_lines() {
  std::vector<std::string> l(36);
  // The number is the line's number from 1, so a decoder that picks the wrong index shows in the
  // failure which line it took.
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = "unused" + std::to_string(i + 1);
  l[0] = "JOHN Q PUBLIC";
  l[1] = "3";                   // 9600
  l[2] = "TAMPA, FL";
  l[3] = "20";
  l[4] = "45";
  l[5] = "COLOR";
  l[6] = "SECRET";
  l[7] = "42";
  l[16] = "813-555-0199";
  l[21] = "17";
  l[22] = "23";
  l[26] = "8  { Databits }";     // the long line at 27
  l[27] = "REMOTE";
  l[28] = "COM2";
  l[30] = "38400";
  l[32] = "MNP/ARQ Connection";
  l[34] = "4";
  return l;
}

TEST(CallInfo, ReadsTheRealLines) {
  for (const char* eol : kEols) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::callinfo, join(callinfo_lines(), eol), "CALLINFO.BBS",
                               "10:15", d, u),
              DropError::none);
    EXPECT_EQ(d.drop_kind, DropKind::callinfo);
    EXPECT_EQ(d.full_name, "JOHN Q PUBLIC");
    EXPECT_EQ(d.first_name, "JOHN");
    EXPECT_EQ(u.name, "JOHN Q PUBLIC");
    EXPECT_EQ(d.connect_speed, "9600");
    EXPECT_EQ(u.city, "TAMPA, FL");
    EXPECT_EQ(u.security_level, 20);
    EXPECT_EQ(d.security_text, "20");
    EXPECT_EQ(d.minutes_left, 45);
    EXPECT_TRUE(d.caller_ansi);
    EXPECT_EQ(d.drop_password, "SECRET");
    EXPECT_EQ(u.password, "SECRET");
    EXPECT_EQ(d.user_record_number, 42);
    EXPECT_EQ(u.home_phone, "813-555-0199");
    EXPECT_EQ(u.times_on, 17);
    EXPECT_EQ(d.page_length, 23);
    EXPECT_EQ(u.user_page_length, 23);
    EXPECT_EQ(d.com_port, 2);
    EXPECT_EQ(d.dte_speed, "38400");
    EXPECT_TRUE(d.error_corrected);
    EXPECT_EQ(d.node_number, "4");
    EXPECT_TRUE(d.screen_on);
    // This does not come from the file: it is the time argument handed to the decoder.
    EXPECT_EQ(d.logon_time, "10:15");
    EXPECT_FALSE(d.event_active);
  }
}

TEST(CallInfo, LocalMonoAndNormalConnection) {
  auto l = callinfo_lines();
  l[1] = "5";
  l[5] = "MONO";
  l[27] = "LOCAL";
  l[32] = "Normal Connection";
  DropInfo d;
  UserRecord u;
  ASSERT_EQ(decode_text_drop(DropKind::callinfo, join(l, "\r\n"), "CALLINFO.BBS", "10:15", d, u),
            DropError::none);
  // Speed code 5 has no rate behind it and comes out as the word Local.
  EXPECT_EQ(d.connect_speed, "Local");
  EXPECT_FALSE(d.caller_ansi);
  EXPECT_FALSE(d.error_corrected);
  // A remote caller with speed code 5 is still taken as local by its speed.
  l[27] = "REMOTE";
  ASSERT_EQ(decode_text_drop(DropKind::callinfo, join(l, "\r\n"), "CALLINFO.BBS", "10:15", d, u),
            DropError::none);
  EXPECT_EQ(d.connect_speed, "Local");
}

std::vector<std::string> doorsys_lines() {
  std::vector<std::string> l(52, "");
  const char* const v[] = {
      "COM1:", "14400", "8", "2", "38400", "Y", "N", "Y", "N", "JANE DOE",
      "TAMPA, FL", "813-555-0100", "813-555-0199", "PASSWD", "30", "12", "03-02-92", "3600",
      "60", "GR", "23", "Y", "1,2,3", "1", "12-31-93", "77", "Z", "0", "0", "0", "9999"};
  for (std::size_t i = 0; i < std::size(v); ++i) l[i] = v[i];
  l[36] = "02:30";
  l[37] = "Y";
  l[38] = "N";
  l[44] = "13:05";
  l[49] = "A COMMENT";
  return l;
}

// Holds the expectations shared by the long form, the short form and the overlong-line cases.
// Fields whose value differs between those tests, such as the port, the caller speed, the event
// time and the graphics flags, are left to the calling test; a new check here must hold for all of
// them.
void expect_doorsys_body(const DropInfo& d, const UserRecord& u) {
  EXPECT_EQ(d.node_number, "2");
  EXPECT_EQ(d.dte_speed, "38400");
  EXPECT_TRUE(d.screen_on);
  EXPECT_FALSE(d.printer_on);
  EXPECT_TRUE(d.page_bell);
  EXPECT_FALSE(d.caller_alarm);
  // The trailing blank is expected: a name is put together from three words, and the empty third
  // one still brings its separator. The record's name goes without it.
  EXPECT_EQ(d.full_name, "JANE DOE ");
  EXPECT_EQ(d.first_name, "JANE");
  EXPECT_EQ(u.name, "JANE DOE");
  EXPECT_EQ(u.city, "TAMPA, FL");
  EXPECT_EQ(u.home_phone, "813-555-0100");
  EXPECT_EQ(u.business_phone, "813-555-0199");
  EXPECT_EQ(d.drop_password, "PASSWD");
  EXPECT_EQ(u.security_level, 30);
  EXPECT_EQ(u.times_on, 12);
  EXPECT_EQ(d.minutes_left, 60);
  EXPECT_EQ(d.page_length, 23);
  EXPECT_EQ(u.expert_mode, 'Y');
  EXPECT_EQ(d.user_record_number, 77);
  EXPECT_EQ(u.protocol, 'Z');
}

TEST(DoorSys, ReadsAllLines) {
  for (const char* eol : kEols) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::doorsys, join(doorsys_lines(), eol), "DOOR.SYS",
                               "10:15", d, u),
              DropError::none);
    expect_doorsys_body(d, u);
    EXPECT_EQ(d.com_port, 1);
    EXPECT_EQ(d.connect_speed, "14400");
    // The file's month-day-year order is turned round: 03-02-92 becomes 920302, the form that
    // sorts by date within a century.
    EXPECT_EQ(u.last_date_on, "920302");
    EXPECT_EQ(u.expiration_date, "931231");
    EXPECT_TRUE(d.caller_ansi);
    EXPECT_EQ(d.event_time, "02:30");
    EXPECT_FALSE(d.event_active);
    EXPECT_TRUE(d.error_corrected);
    EXPECT_TRUE(d.graphics_on);
    EXPECT_EQ(u.last_time_on, "13:05");
    EXPECT_EQ(u.comment1, "A COMMENT");
  }
}

TEST(DoorSys, LongerLinesDoNotShiftTheLinesAfterThem) {
  struct Case {
    const char* name;
    std::size_t line;  // from 1
    // A std::string with an explicit length, because one case holds a NUL that would end a plain C
    // string. The 12 counts JANE DOE as 8, the NUL as 1 and XYZ as 3.
    std::string text;
  } cases[] = {
      {"RIP graphics", 20, "RIP"},
      {"NUL inside the name line", 10, std::string("JANE DOE\0XYZ", 12)},
      {"four-digit year", 17, "03-02-1992"},
      {"socket port", 1, "COM0:SOCKET12"},
      {"long screen flag", 6, "YES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = doorsys_lines();
    l[c.line - 1] = c.text;
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::doorsys, join(l, "\r\n"), "DOOR.SYS", "10:15", d, u),
              DropError::none);
    // The odd values must also read as their short forms do: the name ends at its NUL as JANE DOE,
    // and YES switches the screen on as Y does.
    expect_doorsys_body(d, u);
    EXPECT_EQ(u.expiration_date, "931231");
    EXPECT_EQ(u.comment1, "A COMMENT");
  }
}

TEST(DoorSys, SpecialLineValues) {
  auto l = doorsys_lines();
  l[0] = "COM0:SOCKET12";
  l[16] = "03-02-1992";
  l[19] = "7E";
  l[38] = "Y";  // graphics from line 39 alone
  DropInfo d;
  UserRecord u;
  ASSERT_EQ(decode_text_drop(DropKind::doorsys, join(l, "\n"), "DOOR.SYS", "10:15", d, u),
            DropError::none);
  EXPECT_EQ(d.com_port, 0);
  EXPECT_EQ(d.connect_speed, "Local");
  // The century is dropped, so 03-02-1992 gives the same 920302 as a two-digit year.
  EXPECT_EQ(u.last_date_on, "920302");
  EXPECT_FALSE(d.caller_ansi);
  EXPECT_TRUE(d.graphics_on);
  l[19] = "NG";
  ASSERT_EQ(decode_text_drop(DropKind::doorsys, join(l, "\n"), "DOOR.SYS", "10:15", d, u),
            DropError::none);
  EXPECT_FALSE(d.caller_ansi);
}

TEST(DoorSys, ShortFormStopsAfterLine31) {
  auto l = doorsys_lines();
  l.resize(31);
  DropInfo d;
  UserRecord u;
  ASSERT_EQ(decode_text_drop(DropKind::doorsys, join(l, "\r\n"), "DOOR.SYS", "10:15", d, u),
            DropError::none);
  expect_doorsys_body(d, u);
  EXPECT_EQ(d.event_time, "");
  EXPECT_FALSE(d.error_corrected);
  EXPECT_EQ(u.comment1, "");
}

std::vector<std::string> dorinfo_lines(const std::string& graphics) {
  return {"LANTERN HALL BBS", "JOHN", "SYSOP", "COM2", "19200 BAUD,N,8,1", "0",
          "JOHN", "PUBLIC", "TAMPA, FL", graphics, "20", "45"};
}

TEST(DorInfo, ReadsLinesAndNodeFromTheFileName) {
  for (const char* eol : kEols) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::dorinfo, join(dorinfo_lines("1"), eol),
                               "C:\\RBBS\\DORINFO1.DEF", "10:15", d, u),
              DropError::none);
    // No line of the file gives the node. It is the digit in the file name, which is why these
    // tests pass a full DORINFO name to the decoder.
    EXPECT_EQ(d.node_number, "1");
    EXPECT_EQ(d.com_port, 2);
    EXPECT_EQ(d.connect_speed, "19200");
    EXPECT_EQ(d.first_name, "JOHN");
    EXPECT_EQ(d.full_name, "JOHN PUBLIC ");
    EXPECT_EQ(u.city, "TAMPA, FL");
    EXPECT_EQ(u.security_level, 20);
    EXPECT_EQ(d.security_text, "20");
    EXPECT_EQ(d.minutes_left, 45);
  }
}

TEST(DorInfo, GraphicsNumberBit1) {
  const struct {
    const char* value;
    // True when the bit worth 2 is set: 1 has just the lowest bit and fails, 3 is 2 + 1 and
    // passes, and -1 has every bit set in two's complement, so it passes too.
    bool ansi;
  } cases[] = {{"0", false}, {"1", false}, {"2", true}, {"3", true}, {"-1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::dorinfo, join(dorinfo_lines(c.value), "\r\n"),
                               "DORINFO2.DEF", "10:15", d, u),
              DropError::none);
    EXPECT_EQ(d.caller_ansi, c.ansi);
  }
}

TEST(DorInfo, PortZeroIsLocal) {
  auto l = dorinfo_lines("0");
  l[3] = "COM0";
  DropInfo d;
  UserRecord u;
  ASSERT_EQ(decode_text_drop(DropKind::dorinfo, join(l, "\n"), "dorinfo3.def", "10:15", d, u),
            DropError::none);
  EXPECT_EQ(d.connect_speed, "Local");
  EXPECT_EQ(d.com_port, 0);
  EXPECT_EQ(d.node_number, "3");
}

TEST(GenericSys, PortAndMinutes) {
  DropInfo d;
  UserRecord u;
  ASSERT_EQ(decode_text_drop(DropKind::generic, "JOHN\nCOM3\n30\n", "GENERIC.SYS", "10:15", d, u),
            DropError::none);
  EXPECT_EQ(d.com_port, 3);
  EXPECT_EQ(d.minutes_left, 30);
  // These three lines carry no speed, so the port alone separates a local session from a remote
  // one: COM3 is remote, COM0 below is local.
  EXPECT_NE(d.connect_speed, "Local");
  ASSERT_EQ(decode_text_drop(DropKind::generic, "JOHN\r\nCOM0\r\n30\r\n", "GENERIC.SYS", "10:15",
                             d, u),
            DropError::none);
  EXPECT_EQ(d.connect_speed, "Local");
}

TEST(TextDrop, EndOfFileMarkAndLoneCr) {
  // Data ends at ^Z; a CR without LF stays inside its line.
  DropInfo d;
  UserRecord u;
  // The literal is split after \x1A because a hex escape takes in as many hex digits as follow,
  // and the C of COM4 would become part of it.
  ASSERT_EQ(decode_text_drop(DropKind::generic, std::string("A\r\nCOM2\r\n1\r2\r\n\x1A" "COM4\r\n"),
                             "GENERIC.SYS", "10:15", d, u),
            DropError::none);
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.minutes_left, 1);  // "1\r2": the number at the start of the line
}

// Random text never crashes the readers (a cheap stand-in for a fuzzer run).
TEST(TextDrop, RandomContentIsSafe) {
  // The fixed seed makes every run use the same texts, so a failure can be repeated. The generator
  // relies on unsigned overflow, which wraps by definition.
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  // Line ends, the end mark and the characters of numbers, dates, flags and port names, so that
  // the random text gets into the field parsing.
  const char alphabet[] = "\r\n\x1A YN0123456789-:COMLGR";
  for (int i = 0; i < 1000; ++i) {
    std::string data(next() % 5000, ' ');
    // The upper bits are used because the low bits of such a generator repeat after a short cycle.
    // One is taken off sizeof to leave out the closing NUL.
    for (char& c : data) c = alphabet[(next() >> 16) % (sizeof(alphabet) - 1)];
    for (DropKind k : {DropKind::callinfo, DropKind::doorsys, DropKind::dorinfo,
                       DropKind::generic, DropKind::door32}) {
      DropInfo d;
      UserRecord u;
      (void)decode_text_drop(k, data, "DORINFO", "10:15", d, u);
    }
  }
}

TEST(TextDropFile, ErrorsAndRead) {
  TempDir dir;
  DropInfo d;
  UserRecord u;
  // Nothing has been written to the directory yet, so this is the missing file.
  EXPECT_EQ(read_text_drop_file(DropKind::doorsys, dir.file("DOOR.SYS"), "10:15", d, u),
            DropError::open);
  write_bytes(dir.file("DOOR.SYS"), std::string());
  // An empty file can be opened but is reported as a read error, not as a drop file with blank
  // fields.
  EXPECT_EQ(read_text_drop_file(DropKind::doorsys, dir.file("DOOR.SYS"), "10:15", d, u),
            DropError::read);
  write_bytes(dir.file("DORINFO4.DEF"), join(dorinfo_lines("3"), "\r\n"));
  ASSERT_EQ(read_text_drop_file(DropKind::dorinfo, dir.file("DORINFO4.DEF"), "10:15", d, u),
            DropError::none);
  EXPECT_EQ(d.node_number, "4");
  EXPECT_TRUE(d.caller_ansi);
}

// A text drop file's name is held as PCBoard's reader holds the name of
// its 25-character field, so the lines built from it (the log-off line,
// "Off Via Kestro" right after the name) read as for PCBoard.
TEST(TextDrop, NamesAreAssembledAsFromThePcboardField) {
  // full_name is three word places joined by single blanks, with missing words left empty: Bob
  // keeps two blanks after it, JANE DOE one, and an empty line is just the two blanks. record_name
  // is the same text without the trailing blanks. The 25-character cut ends the long name at XAVI,
  // since 11 + 1 + 8 + 1 + 4 is 25.
  struct Case {
    const char* line;
    const char* full_name;
    const char* first_name;
    const char* record_name;
  } cases[] = {
      {"Bob", "Bob  ", "Bob", "Bob"},
      {"JANE DOE", "JANE DOE ", "JANE", "JANE DOE"},
      {"JOHN Q PUBLIC", "JOHN Q PUBLIC", "JOHN", "JOHN Q PUBLIC"},
      {"A B C D", "A B C", "A", "A B C"},                  // a fourth word is dropped
      {"JANE  DOE", "JANE  DOE", "JANE", "JANE  DOE"},      // an empty word counts
      {"BARTHOLOMEW JONATHAN XAVIER", "BARTHOLOMEW JONATHAN XAVI", "BARTHOLOMEW",
       "BARTHOLOMEW JONATHAN XAVI"},                         // cut to the 25 characters
      {"", "  ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Apart from the port and the name the file is blank, and that must still decode without
    // error.
    std::vector<std::string> l(52, "");
    l[0] = "COM1:";
    l[9] = c.line;
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::doorsys, join(l, "\r\n"), "DOOR.SYS", "10:15", d, u),
              DropError::none);
    EXPECT_EQ(d.full_name, c.full_name);
    EXPECT_EQ(d.first_name, c.first_name);
    EXPECT_EQ(u.name, c.record_name);
  }
}

// DOOR32.SYS as Synchronet and Mystic write it.
std::vector<std::string> door32_lines() {
  return {"2", "7", "38400", "Synchronet 3.19", "42", "Jane Doe", "Nightjar", "20", "45", "1",
          "3"};
}

TEST(Door32Sys, TheVisitOrTheErrorForEachFixture) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> change;  // line (from 1), text
    std::size_t keep_lines;  // lines written; 0 all
    // Empty does not mean lines without ends: it stands for CR LF text whose last CR LF is cut
    // off.
    const char* eol;
    DropError error;
    Door32Comm comm;
    int handle;
    const char* connect_speed;
  } cases[] = {
      {"telnet, CR LF", {}, 0, "\r\n", DropError::none, Door32Comm::telnet, 7, "38400"},
      {"telnet, LF", {}, 0, "\n", DropError::none, Door32Comm::telnet, 7, "38400"},
      {"serial", {{1, "1"}, {2, "4"}, {3, "14400"}}, 0, "\r\n", DropError::none,
       Door32Comm::serial, 4, "14400"},
      {"local", {{1, "0"}, {2, "0"}}, 0, "\r\n", DropError::none, Door32Comm::local, -1, "Local"},
      {"local with no handle", {{1, "0"}, {2, ""}}, 0, "\n", DropError::none, Door32Comm::local,
       -1, "Local"},
      {"no newline after the node", {}, 0, "", DropError::none, Door32Comm::telnet, 7, "38400"},
      {"blanks around the numbers", {{1, " 2 "}, {2, "7 "}}, 0, "\r\n", DropError::none,
       Door32Comm::telnet, 7, "38400"},
      {"ten lines", {}, 10, "\r\n", DropError::read, {}, 0, ""},
      {"comm type only", {}, 1, "\r\n", DropError::read, {}, 0, ""},
      {"comm type 3", {{1, "3"}}, 0, "\r\n", DropError::read, {}, 0, ""},
      {"comm type a word", {{1, "TELNET"}}, 0, "\r\n", DropError::read, {}, 0, ""},
      // Whether a handle can be used is the line's question: with STDIO it
      // never is, and ENiGMA always writes -1.
      {"telnet without a handle", {{2, ""}}, 0, "\r\n", DropError::none, Door32Comm::telnet, -1,
       "38400"},
      {"a handle that is no number", {{2, "socket"}}, 0, "\r\n", DropError::none,
       Door32Comm::telnet, -1, "38400"},
      {"a negative handle", {{2, "-1"}}, 0, "\r\n", DropError::none, Door32Comm::telnet, -1,
       "38400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> l = door32_lines();
    for (const auto& [line, text] : c.change) l[line - 1] = text;
    if (c.keep_lines != 0) l.resize(c.keep_lines);
    std::string data = join(l, "\r\n");
    if (std::string_view(c.eol) == "\n") data = join(l, "\n");
    if (std::string_view(c.eol).empty()) data.resize(data.size() - 2);
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::door32, data, "DOOR32.SYS", "10:15", d, u), c.error);
    // Rows that expect an error hold fillers in the remaining fields, so there is nothing to
    // compare.
    if (c.error != DropError::none) continue;
    EXPECT_EQ(d.drop_kind, DropKind::door32);
    EXPECT_EQ(d.door32_comm, c.comm);
    EXPECT_EQ(d.door32_handle, c.handle);
    EXPECT_EQ(d.connect_speed, c.connect_speed);
    EXPECT_EQ(d.user_record_number, 42);
    EXPECT_EQ(d.full_name, "Jane Doe ");  // held as PCBoard holds a name of two words
    EXPECT_EQ(d.first_name, "Jane");
    EXPECT_EQ(u.name, "Jane Doe");
    EXPECT_EQ(d.alias, "Nightjar");  // the alias is kept beside the real name
    EXPECT_EQ(d.bbs_id, "Synchronet 3.19");
    EXPECT_EQ(u.security_level, 20);
    EXPECT_EQ(d.security_text, "20");
    EXPECT_EQ(d.minutes_left, 45);
    EXPECT_TRUE(d.caller_ansi);
    EXPECT_TRUE(d.graphics_on);
    EXPECT_EQ(d.node_number, "3");
    EXPECT_EQ(d.drop_password, "");  // DOOR32.SYS carries no password
    EXPECT_EQ(d.logon_time, "10:15");
  }
}

// Emulation 1 to 4 count as ANSI; 0 does not, and neither does 9, a value outside that range.
TEST(Door32Sys, EmulationAndNames) {
  struct Case {
    const char* emulation;
    bool ansi;
  } cases[] = {{"0", false}, {"1", true}, {"2", true}, {"3", true}, {"4", true}, {"9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emulation);
    auto l = door32_lines();
    l[9] = c.emulation;
    DropInfo d;
    UserRecord u;
    ASSERT_EQ(decode_text_drop(DropKind::door32, join(l, "\r\n"), "DOOR32.SYS", "10:15", d, u),
              DropError::none);
    EXPECT_EQ(d.caller_ansi, c.ansi);
  }
  // A board that writes no real name: the alias stands for it.
  auto l = door32_lines();
  l[5] = "";
  DropInfo d;
  UserRecord u;
  ASSERT_EQ(decode_text_drop(DropKind::door32, join(l, "\n"), "DOOR32.SYS", "10:15", d, u),
            DropError::none);
  // The alias is a single word here, so two separators follow it, as with any one-word name.
  EXPECT_EQ(d.full_name, "Nightjar  ");
  EXPECT_EQ(d.alias, "Nightjar");
}

TEST(DoorSysWriteBack, OnlyTheLevelAndExpirationLinesChange) {
  struct Case {
    const char* name;
    const char* eol;
    // The style of this line carries over to the new date: its separator and its number of year
    // digits. With 12/31/1993 in the file, 000415 becomes 04/15/2000, and 000000, meaning no
    // expiration, is written as zeros of the same width. An empty yymmdd leaves the line as it is.
    std::string old_expiry;
    const char* yymmdd;
    std::string new_expiry;
  } cases[] = {
      {"CR LF, two-digit year", "\r\n", "12-31-93", "930401", "04-01-93"},
      {"LF, two-digit year", "\n", "12-31-93", "930401", "04-01-93"},
      {"slashes and a four-digit year", "\r\n", "12/31/1993", "000415", "04/15/2000"},
      {"no expiration", "\r\n", "12-31-93", "000000", "00-00-00"},
      {"no expiration, four-digit year", "\n", "12-31-1993", "000000", "00-00-0000"},
      {"an empty line gets a date", "\r\n", "", "930401", "04-01-93"},
      {"expiration left alone", "\r\n", "12-31-93", "", "12-31-93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = doorsys_lines();
    l[24] = c.old_expiry;
    const std::string before = join(l, c.eol) + "\x1A";  // an end mark after the lines stays
    const std::optional<std::string> after = patch_door_sys(before, 50, c.yymmdd);
    ASSERT_TRUE(after);
    l[14] = "50";
    l[24] = c.new_expiry;
    // The expected text is rebuilt from the same lines with two entries changed, so a change to
    // any other byte fails here.
    EXPECT_EQ(*after, join(l, c.eol) + "\x1A");
  }
  // The short form's 31 lines hold both; a file that ends before line 25
  // gets nothing added.
  auto l = doorsys_lines();
  l.resize(31);
  EXPECT_TRUE(patch_door_sys(join(l, "\r\n"), 50, "930401"));
  l.resize(24);
  EXPECT_FALSE(patch_door_sys(join(l, "\r\n"), 50, "930401"));
}

// What start-up saw of the file at `path`.
FileSeen seen_at(const std::string& path) {
  DropInfo d;
  UserRecord u;
  FileSeen seen;
  // The decoded values are thrown away; the call is made for the record it fills through its last
  // argument. EXPECT is used because a gtest ASSERT returns without a value and does not compile
  // in a function that returns one.
  EXPECT_EQ(read_text_drop_file(DropKind::doorsys, path, "10:15", d, u, nullptr, &seen), DropError::none);
  return seen;
}

// Takes the path of a file and counts the entries in its directory. The file itself need not
// exist.
size_t files_in(const std::string& path) {
  size_t files = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    ++files;
  return files;
}

TEST(DoorSysWriteBack, TheFileIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  const std::string path = dir.file("DOOR.SYS");
  auto l = doorsys_lines();
  const std::string before = join(l, "\r\n");
  write_bytes(path, before);
  // Sets the mode explicitly, whatever the umask gave, so that the check after the write-back
  // shows the mode was carried over to the replaced file.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const FileSeen seen = seen_at(path);
  ASSERT_TRUE(seen.known && seen.whole);
  EXPECT_EQ(seen.bytes, before);
  const CheckedReplace r = write_back_door_sys(path, seen, 50, "930401");
  EXPECT_TRUE(r.status.ok()) << describe_write_back(path, r);
  EXPECT_TRUE(r.replaced);
  l[14] = "50";
  l[24] = "04-01-93";
  EXPECT_EQ(read_bytes(path), join(l, "\r\n"));
  // r.now describes the file as written, its bytes and its inode, so it can serve as the record
  // for the next replacement. The undo below passes it instead of seen, which describes the file
  // before the write.
  EXPECT_EQ(r.now.bytes, join(l, "\r\n"));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(r.now.inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(files_in(path), 1u);  // nothing is left beside it

  // The undo puts the bytes read back into the file written.
  const CheckedReplace undo = replace_if_unchanged(path, r.now, before);
  EXPECT_TRUE(undo.status.ok());
  EXPECT_EQ(read_bytes(path), before);

  // A file without line 25 is reported and left as it was.
  l.resize(20);
  write_bytes(path, join(l, "\n"));
  // The file was just rewritten, so it is read again for a fresh record. With the old one the
  // refusal could come from the changed content instead of the missing line.
  const CheckedReplace short_file = write_back_door_sys(path, seen_at(path), 50, "930401");
  EXPECT_NE(describe_write_back(path, short_file).find("has no line 25"), std::string::npos);
  EXPECT_EQ(read_bytes(path), join(l, "\n"));
  EXPECT_FALSE(write_back_door_sys(dir.file("NONE.SYS"), FileSeen{}, 50, "930401").status.ok());
}

// A board that frees the node when the caller hangs up gives it to the next
// caller while the door still runs a callback: his drop file stands at the
// same path when the door writes back. Only the file the door read, as it
// read it, takes the write-back; any other is left alone, and so is the
// empty expiration (line 25 not changed).
TEST(DoorSysWriteBack, GoesOnlyIntoTheFileTheDoorRead) {
  TempDir dir;
  const std::string path = dir.file("DOOR.SYS");
  auto l = doorsys_lines();
  const std::string first = join(l, "\r\n");
  auto next_caller = l;
  next_caller[9] = "NEXT CALLER";
  const std::string second = join(next_caller, "\r\n");
  struct Case {
    const char* name;
    // Runs between the read and the write-back. The lambdas capture path and the texts by
    // reference, so those have to outlive the table.
    std::function<void()> meanwhile;  // what the board does while the door runs
    const char* reason;               // "" = written
    std::string expected;
  };
  // The write-back in this test passes an empty expiration, so the level is the one line that
  // differs in a written file.
  auto level_only = l;
  level_only[14] = "50";
  const Case cases[] = {
      {"the same file", [] {}, "", join(level_only, "\r\n")},
      // (The old file is kept under another name meanwhile, so that the new
      // one cannot be given its inode number again.)
      {"a new file at the path",
       [&] {
         ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
         write_bytes(path, second);
       },
       "another file stands at its path now", second},
      {"the same file rewritten in place", [&] { write_bytes(path, second); },
       "its content changed", second},
      {"the same bytes in a new file",
       [&] {
         // The same bytes are not enough: the file at the path must also be the one that was read.
         ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
         write_bytes(path, first);
       },
       "another file stands at its path now", first},
      {"the file removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); },
       "it cannot be opened again", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. Removing a file that is not there is no error, which
    // matters in the first round and after the unlink case.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".old");
    write_bytes(path, first);
    const FileSeen seen = seen_at(path);
    c.meanwhile();
    const CheckedReplace r = write_back_door_sys(path, seen, 50, "");
    if (*c.reason == 0) {
      EXPECT_TRUE(r.status.ok()) << describe_write_back(path, r);
    } else {
      // The refusals share one error code, the removed file included; the text of the description
      // tells them apart.
      EXPECT_EQ(r.status.error, WriteError::kChanged);
      EXPECT_NE(describe_write_back(path, r).find(c.reason), std::string::npos)
          << describe_write_back(path, r);
    }
    // Has to go before the count below, or the renamed file would be counted as something left
    // behind.
    std::filesystem::remove(path + ".old");
    if (c.expected.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path));
      // The name x stands for no file; it just leads to the directory, which must be empty, so the
      // write-back has not created the file anew.
      EXPECT_EQ(files_in(dir.file("x")), 0u);
    } else {
      EXPECT_EQ(read_bytes(path), c.expected);
      EXPECT_EQ(files_in(path), 1u);
    }
  }
}

}  // namespace
}  // namespace kestro
