// The whole program, run in-process on a real three-record NODETALY.DAT in a
// temporary directory: command lines against the exact bytes after and the
// exact output. Expected records are written out by hand from the layout
// (offsets 0 last_caller, 54 last_time, 60 messages, 64 calls, 68 uploads,
// 72 downloads, 76 bbs_flag) with a builder of their own, not the codec.
#include "stats/nodetaly.h"
#include "stats/stats_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestro {
namespace {

// Checks the program from command line to file bytes, output and exit status. Hand describes one
// record in plain values and bytes_of lays it out; the fixture writes three such records and a
// partial tail, and its run calls nodetaly_main with a manual clock, a string stream and a
// counting key wait. The table test rewrites the file before each case and compares the whole file
// afterwards, so a change to a record that should stay is caught too. The remaining tests cover a
// lone system record, a node cut short and the help screen.
struct Hand {
  std::string caller;
  std::string time;
  std::int32_t messages, calls, uploads, downloads;
  std::uint8_t flag;
  std::vector<std::pair<int, char>> stray{};  // bytes behind a terminator
};

// Converting to unsigned first makes the shifts well defined for negative counts: -386 becomes
// 0xFFFFFE7E and is stored as 7E FE FF FF.
void put_le32(std::string& b, int off, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::string bytes_of(const Hand& h) {
  // One record is 77 bytes: the flag at offset 76 is the last. Starting from zeros supplies the
  // terminators and the padding behind the texts.
  std::string b(77, '\0');
  // Replaces as many bytes as it inserts, so the record keeps its length and the later offsets
  // hold. The caller text must stay under 54 characters to leave its terminator in place.
  b.replace(0, h.caller.size(), h.caller);
  b.replace(54, h.time.size(), h.time);
  put_le32(b, 60, h.messages);
  put_le32(b, 64, h.calls);
  put_le32(b, 68, h.uploads);
  put_le32(b, 72, h.downloads);
  b[76] = static_cast<char>(h.flag);
  // Comes last so that a stray byte lands on the zero padding and is not overwritten by a field.
  for (auto [off, c] : h.stray) b[off] = c;
  return b;
}

// The Q at offset 40 lies behind the terminator of the 12-character caller. The expected records
// keep it when only counts change, and lose it after a log-off or a reset, even one with
// /KEEPCALLER. The three flags differ, so a flag that was cleared or copied from another record
// shows up.
const Hand kSys{"SYSOP (HOME)", "23:59", 100, 200, 300, 400, 0x01, {{40, 'Q'}}};
const Hand kNode1{"ALICE SMITH (BOSTON, MA)", "08:05", 11, 12, 13, 14, 0x5A};
const Hand kNode2{"BOB JONES (AUSTIN, TX)", "12:30", 21, 22, 23, 24, 0xA5, {{50, '~'}}};
// A partial record behind the three: not a record, and never touched.
const std::string kTail(10, '\xEE');

class NodetalyTest : public StatsDirTest {
 protected:
  void SetUp() override {
    StatsDirTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so this one has to check
    // before it writes into a directory that may not exist.
    if (HasFatalFailure()) return;
    write_file(bytes_of(kSys) + bytes_of(kNode1) + bytes_of(kNode2) + kTail);
  }
  // "{F}" stands for the fixture's path, "{D}" for its directory.
  std::string fill(std::string s) const {
    for (auto [key, value] : {std::pair{"{F}", path_}, std::pair{"{D}", dir_}}) {
      // Both keys are three characters long, which is the 3 in replace. The search restarts from
      // the front each time, so a value must not contain its own key or the loop would not end.
      for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 3, value);
    }
    return s;
  }

  // Runs one command line in-process and returns its exit status. The key wait only counts its
  // calls, so a test at a pretended terminal does not block.
  int run(const std::vector<std::string>& args, bool terminal = false) {
    std::vector<std::string> filled;
    for (const auto& a : args) filled.push_back(fill(a));
    // Empties the stream so that out_ holds the output of the latest run alone.
    out_.str("");
    NodetalyEnv env{clock_, out_, terminal, [this] { ++keys_waited_; }};
    return nodetaly_main(filled, env);
  }

  // The expected log-off time is 09:07: the hour and minute are zero-padded and the 33 seconds are
  // not stored.
  ManualClock clock_{DateTime{1992, 4, 1, 9, 7, 33}};
  std::ostringstream out_;
  int keys_waited_ = 0;
};

const char kLocate[] = "unable to locate filename specified by /FILE:";
// Written out in full and not built with the program's format, so a change of width or order
// fails. Downloads stand before uploads here, while the record holds uploads first.
const char kSysLine[] = "SYSTEM  -> Calls:   200  Messages:   100  Downloads:   400  Uploads:   300\n";
const char kNode1Line[] = "Node  1 -> Calls:    12  Messages:    11  Downloads:    14  Uploads:    13\n";
const char kNode2Line[] = "Node  2 -> Calls:    22  Messages:    21  Downloads:    24  Uploads:    23\n";
// Takes the number as text because the program prints its decimal text, sign included, as in
// /NODE:-1.
std::string node_message(const std::string& n) {
  return "/NODE:" + n + "  specifies a node number that is not in the NODETALY.DAT file\n";
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::vector<Hand>> after;  // empty: the file stays as it was
  std::string output;
  int exit_code;
};

// Each case starts from the same file, so the order of the table does not matter.
TEST_F(NodetalyTest, CommandLinesAgainstTheFixture) {
  const std::string jd = "JOHN DOE (SLC, UT)";
  // Expected numbers follow from the fixture. With /MSGS:-5 /UP:2 /DOWN:-400 on node 1, record 0
  // goes from 100, 300, 400 to 95, 302, 0 and node 1 from 11, 13, 14 to 6, 15, -386. With a reset,
  // /MSGS:2 and a log-off on node 1, that node ends at 2 messages and 1 call because the reset ran
  // first, while record 0 was not reset and reaches 102 and 201.
  const RunCase cases[] = {
      {"log-off on node 2: records 0 and 2 change, record 1 stays",
       {"/FILE:{F}", "/NODE:2", "/NAME:john", "doe", "/CITY:slc,", "ut"},
       std::vector<Hand>{{jd, "09:07", 100, 201, 300, 400, 0x01},
                         kNode1,
                         {jd, "09:07", 21, 23, 23, 24, 0xA5}},
       "", 0},
      {"log-off on node 0: only the system record",
       {"/node:0", "/city:reno", "/name:amy", "/file:{F}"},
       std::vector<Hand>{{"AMY (RENO)", "09:07", 100, 201, 300, 400, 0x01}, kNode1, kNode2},
       "", 0},
      {"a name of 26 letters keeps 25",
       {"/FILE:{F}", "/NODE:0", "/NAME:ABCDEFGHIJKLMNOPQRSTUVWXYZ", "/CITY:SALT", "LAKE",
        "CITY"},
       std::vector<Hand>{{"ABCDEFGHIJKLMNOPQRSTUVWXY (SALT LAKE CITY)", "09:07", 100, 201, 300,
                          400, 0x01},
                         kNode1, kNode2},
       "", 0},
      {"node past the end", {"/FILE:{F}", "/NODE:3", "/MSGS:1"}, {}, node_message("3"), 1},
      {"negative node", {"/FILE:{F}", "/NODE:-1", "/UP:1"}, {}, node_message("-1"), 1},
      {"65537 is not node 1", {"/FILE:{F}", "/NODE:65537", "/UP:1"}, {}, node_message("65537"),
       1},
      {"counts with negative amounts",
       {"/FILE:{F}", "/NODE:1", "/MSGS:-5", "/UP:2", "/DOWN:-400"},
       std::vector<Hand>{{"SYSOP (HOME)", "23:59", 95, 200, 302, 0, 0x01, {{40, 'Q'}}},
                         {"ALICE SMITH (BOSTON, MA)", "08:05", 6, 12, 15, -386, 0x5A},
                         kNode2},
       "", 0},
      {"counts on node 0 touch record 0 alone",
       {"/FILE:{F}", "/NODE:0", "/DOWN:7"},
       std::vector<Hand>{{"SYSOP (HOME)", "23:59", 100, 200, 300, 407, 0x01, {{40, 'Q'}}},
                         kNode1, kNode2},
       "", 0},
      {"counters wrap at 32 bits",
       {"/FILE:{F}", "/NODE:2", "/DOWN:2147483647"},
       std::vector<Hand>{
           {"SYSOP (HOME)", "23:59", 100, 200, 300, -2147483249, 0x01, {{40, 'Q'}}},
           kNode1,
           {"BOB JONES (AUSTIN, TX)", "12:30", 21, 22, 23, -2147483625, 0xA5, {{50, '~'}}}},
       "", 0},
      {"reset node, then the messages are added",
       {"/FILE:{F}", "/NODE:1", "/MSGS:5", "/RESETNODE"},
       std::vector<Hand>{{"SYSOP (HOME)", "23:59", 105, 200, 300, 400, 0x01, {{40, 'Q'}}},
                         {"", "", 5, 0, 0, 0, 0x5A},
                         kNode2},
       "", 0},
      {"reset node 0 keeps its flag",
       {"/FILE:{F}", "/NODE:0", "/RESETNODE"},
       std::vector<Hand>{{"", "", 0, 0, 0, 0, 0x01}, kNode1, kNode2}, "", 0},
      {"reset node keeping the caller",
       {"/FILE:{F}", "/NODE:2", "/RESETNODE", "/KEEPCALLER"},
       std::vector<Hand>{kSys, kNode1, {"BOB JONES (AUSTIN, TX)", "12:30", 0, 0, 0, 0, 0xA5}},
       "", 0},
      {"reset all keeping the caller",
       {"/FILE:{F}", "/NODE:1", "/RESETALL", "/KEEPCALLER"},
       std::vector<Hand>{{"SYSOP (HOME)", "23:59", 0, 0, 0, 0, 0x01},
                         {"ALICE SMITH (BOSTON, MA)", "08:05", 0, 0, 0, 0, 0x5A},
                         {"BOB JONES (AUSTIN, TX)", "12:30", 0, 0, 0, 0, 0xA5}},
       "", 0},
      {"reset all wins over reset node; the counts follow",
       {"/FILE:{F}", "/NODE:2", "/RESETNODE", "/RESETALL", "/UP:3"},
       std::vector<Hand>{{"", "", 0, 0, 3, 0, 0x01},
                         {"", "", 0, 0, 0, 0, 0x5A},
                         {"", "", 0, 0, 3, 0, 0xA5}},
       "", 0},
      {"reset, counts and log-off in that order",
       {"/FILE:{F}", "/NODE:1", "/NAME:X", "/CITY:Y", "/MSGS:2", "/KEEPCALLER", "/RESETNODE"},
       std::vector<Hand>{{"X (Y)", "09:07", 102, 201, 300, 400, 0x01},
                         {"X (Y)", "09:07", 2, 1, 0, 0, 0x5A},
                         kNode2},
       "", 0},
      {"a show wins over every update",
       {"/FILE:{F}", "/NODE:1", "/RESETALL", "/MSGS:5", "/NAME:A", "/CITY:B", "/SHOWALL"},
       {}, std::string(kSysLine) + kNode1Line + kNode2Line, 0},
      {"show the system", {"/FILE:{F}", "/NODE:2", "/showsys"}, {}, kSysLine, 0},
      {"show node 2", {"/FILE:{F}", "/NODE:2", "/SHOWNODE"}, {}, kNode2Line, 0},
      {"show node 0 is the system", {"/FILE:{F}", "/NODE:0", "/SHOWNODE"}, {}, kSysLine, 0},
      {"show needs the node in the file", {"/FILE:{F}", "/NODE:3", "/SHOWALL"}, {},
       node_message("3"), 1},
      {"the file named in another case",
       {"/FILE:{D}/nodetaly.dat", "/NODE:1", "/UP:1"},
       std::vector<Hand>{{"SYSOP (HOME)", "23:59", 100, 200, 301, 400, 0x01, {{40, 'Q'}}},
                         {"ALICE SMITH (BOSTON, MA)", "08:05", 11, 12, 14, 14, 0x5A},
                         kNode2},
       "", 0},
      {"a missing file: each step says so",
       {"/FILE:{D}/Missing.Dat", "/NODE:1", "/MSGS:1", "/NAME:A", "/CITY:B"}, {},
       fill(std::string(kLocate) + "{D}/Missing.Dat\n" + kLocate + "{D}/Missing.Dat\n"), 1},
      {"a directory is not a statistics file", {"/FILE:{D}", "/NODE:0", "/UP:1"}, {},
       fill(std::string(kLocate) + "{D}\n"), 1},
      {"an amount of 0 opens nothing", {"/FILE:{D}/Missing.Dat", "/NODE:1", "/MSGS:0"}, {}, "",
       0},
      {"an amount too large for 32 bits", {"/FILE:{F}", "/NODE:1", "/MSGS:2147483648"}, {},
       "/MSGS:2147483648  specifies an amount that does not fit in the NODETALY.DAT file\n", 1},
  };
  // The bytes as SetUp wrote them, partial tail included; they are both the start of each case and
  // the expected result where after is empty.
  const std::string before = read_file();
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case changed; without it the counts would add up from case to case.
    write_file(before);
    EXPECT_EQ(run(c.args), c.exit_code);
    EXPECT_EQ(out_.str(), c.output);
    std::string want = before;
    if (c.after) {
      want.clear();
      for (const Hand& h : *c.after) want += bytes_of(h);
      // The tail is expected behind the three records in every changed file, so a step that wrote
      // to it or cut it off would fail here.
      want += kTail;
    }
    EXPECT_EQ(read_file(), want);
  }
  EXPECT_EQ(clock_.elapsed_ms(), 0) << "nothing waited: no open was refused";
}

TEST_F(NodetalyTest, ShowAllOnASystemRecordAlone) {
  // With a single record the node loop of /SHOWALL has nothing to visit, so the SYSTEM line is the
  // whole output.
  write_file(bytes_of(kSys));
  EXPECT_EQ(run({"/FILE:{F}", "/NODE:0", "/SHOWALL"}), 0);
  EXPECT_EQ(out_.str(), kSysLine);
}

TEST_F(NodetalyTest, ARecordTooShortToHoldTheNodeIsNotThere) {
  // 2 records and 76 bytes: node 2 is not a whole record.
  write_file(bytes_of(kSys) + bytes_of(kNode1) + bytes_of(kNode2).substr(0, 76));
  // The file now has 77 + 77 + 76 = 230 bytes, one short of three records, so 1 is the highest
  // node it holds.
  const std::string before = read_file();
  EXPECT_EQ(run({"/FILE:{F}", "/NODE:2", "/NAME:A", "/CITY:B"}), 1);
  EXPECT_EQ(out_.str(), node_message("2"));
  // The log-off must fail before record 0 is written; otherwise the system's call count would rise
  // without the node's.
  EXPECT_EQ(read_file(), before);
}

// A second, hand-written copy of the screen, so a changed word or blank in the program's table
// fails the test. It ends at the prompt without a line end.
const char kHelp[] =
    "The NODETALY program updates your NODETALY.DAT file outside of PCBoard\n"
    "so that third party software can keep the call waiting screen statistics\n"
    "up to date without having to know the format of the NODETALY.DAT file.\n"
    "To use the program type NODETALY followed by the parameters:\n"
    "\n"
    "    /FILE:filename  = mandatory - the full name & location of NODETALY.DAT\n"
    "    /NODE:nn        = mandatory - node number (or 0 if /S or /D software)\n"
    "\n"
    "Switches used to update statistics\n"
    "    /RESETNODE      = optional  - resets the statistics for the node specified\n"
    "    /RESETALL       = optional  - resets the statistics for all nodes\n"
    "    /KEEPCALLER     = optional  - used with RESETNODE or RESETALL\n"
    "    /MSGS:nnn       = optional  - number of new messages\n"
    "    /UP:nnn         = optional  - number of files uploaded\n"
    "    /DOWN:nnn       = optional  - number of files downloaded\n"
    "    /NAME:name      = optional  - used ONLY on logoff\n"
    "    /CITY:city      = optional  - used ONLY on logoff\n"
    "\n"
    "Switches used to view statistics\n"
    "    /SHOWSYS        = used to display only SYSTEM WIDE statistics\n"
    "    /SHOWNODE       = used to display only NODE SPECIFIC statistics\n"
    "    /SHOWALL        = used to display all statistics at once\n"
    "\n"
    "\n"
    "press enter for examples...";
// The first line end closes the prompt's line and the second gives the blank line below it.
const char kExamples[] =
    "\n"
    "\n"
    "Examples:  Show that on Node 1, John Doe logged off\n"
    "\n"
    "      NODETALY /FILE:NODETALY.DAT /NODE:1 /NAME:JOHN DOE /CITY:SLC, UT\n"
    "\n"
    "Show that on Node 1, the current user uploaded 1 file, downloaded 2\n"
    "\n"
    "      NODETALY /FILE:NODETALY.DAT /NODE:1 /UP:1 /DOWN:2\n"
    "\n";

// Covers both ways to the help screen: no arguments gives exit status 0, and arguments that ask
// for nothing give 2. Whether a key is awaited depends on the terminal flag and not on which way
// was taken.
TEST_F(NodetalyTest, HelpScreenWaitsForAKeyOnlyAtATerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool terminal;
    int exit_code;
  } cases[] = {
      {"no argument at a terminal", {}, true, 0},
      {"no argument without a keyboard", {}, false, 0},
      {"keep caller alone", {"/FILE:{F}", "/NODE:1", "/KEEPCALLER"}, true, 2},
      {"name without city", {"/FILE:{F}", "/NODE:1", "/NAME:JOHN"}, false, 2},
      {"city without name", {"/FILE:{F}", "/NODE:1", "/CITY:SLC"}, false, 2},
      {"no /FILE:", {"/NODE:1", "/MSGS:1"}, false, 2},
      {"no /NODE:", {"/FILE:{F}", "/MSGS:1"}, true, 2},
  };
  const std::string before = read_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so the counter starts again for each of them.
    keys_waited_ = 0;
    EXPECT_EQ(run(c.args, c.terminal), c.exit_code);
    // The text is the same with and without a terminal; only the wait between prompt and examples
    // differs.
    EXPECT_EQ(out_.str(), std::string(kHelp) + kExamples);
    EXPECT_EQ(keys_waited_, c.terminal ? 1 : 0);
    // Five of the cases name switches, some with a real path, and none of them may touch the file.
    EXPECT_EQ(read_file(), before);
  }
}

}  // namespace
}  // namespace kestro
