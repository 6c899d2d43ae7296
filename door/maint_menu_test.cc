// The sysop's maintenance menu in whole local visits (visit_test_support.h):
// the view's pages, the search and its matches, the deletion and what it
// leaves in fon/, and the faults that must leave VERIFY.FON as it was.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/visit_test_support.h"
#include "formats/verify_fon.h"

namespace kestro {
namespace {

using namespace visit_testing;
namespace fs = std::filesystem;

// Entry i of a test database: 813-555-000i, CALLER i.
std::string numbered(int i) {
  char phone[16], name[16];
  std::snprintf(phone, sizeof phone, "813-555-%04d", i);
  std::snprintf(name, sizeof name, "CALLER %02d", i);
  return make_verify_entry(phone, name, DateTime{1992, 3, 1, 9, 0, 0, 0, 0}).line();
}
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += numbered(i);
  return out;
}
std::string doe(const std::string& phone, int minute = 0) {
  return make_verify_entry(phone, "JOHN DOE", DateTime{1992, 3, 1, 9, minute, 0, 0, 0}).line();
}

// The keys up to the maintenance menu: logo and banner pauses, not long
// distance, no help, M.
const std::string kToMaint = std::string(kOpen) + "N\nN\nM\n";

const std::vector<std::string> kExitLines = {"     ** User Exited Door Maintenance Menu",
                                             "     ** Verify EXITED by SYSOP",
                                             "        Kestro Closed"};

class MaintMenuTest : public VisitTest {
 protected:
  void SetUp() override {
    VisitTest::SetUp();
    drop_.user_record_number = 1;
    drop_.full_name = "SYSOP";
    drop_.first_name = "SYSOP";
  }
  std::string fon_path() const { return (dir_ / "fon" / "VERIFY.FON").string(); }
  // The files in fon/ besides the screening lists.
  std::vector<std::string> work_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (e.path().parent_path().filename() == "text") continue;
      if (name == "areacode.fon" || name == "prefix.fon" || name == "prefixld.fon") continue;
      if (e.path().parent_path() == dir_) continue;  // the board's own files
      out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The callers-log lines after the one that entered the menu.
  std::vector<std::string> maint_lines() {
    std::vector<std::string> lines = callers_lines();
    const auto it = std::find(lines.begin(), lines.end(),
                              "     ** User Accessing Door Maintenance Menu");
    EXPECT_NE(it, lines.end());
    return it == lines.end() ? lines : std::vector<std::string>(it + 1, lines.end());
  }
  // The rows of the door's part of the screen now.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (int r = 0; r < kScreenRows - 2; ++r) out.push_back(console_.screen().row_text(r));
    return out;
  }
  // The numbers of the test entries on the screen now, top to bottom.
  std::vector<int> entries_on_screen() {
    std::vector<int> out;
    for (const std::string& row : rows())
      if (row.rfind("813-555-", 0) == 0) out.push_back(std::stoi(row.substr(8, 4)));
    return out;
  }
  std::string row_above(std::string_view text) {
    const std::vector<std::string> r = rows();
    for (std::size_t i = 1; i < r.size(); ++i)
      if (r[i].find(text) != std::string::npos) return r[i - 1];
    return "(no row shows " + std::string(text) + ")";
  }
};

// ---- The view ---------------------------------------------------------------------

TEST_F(MaintMenuTest, ViewShowsFiftyEntriesNewestFirstInPagesOf23With2MorePrompts) {
  spit(fon_path(), numbered(1, 50));
  std::string keys = kToMaint + "V\n";
  std::vector<int> page1, page2, page3;
  std::string above1, above2;
  console_.at_key(keys.size() + 1, [&] {  // Enter at the first More prompt
    page1 = entries_on_screen();
    above1 = row_above("More: ");
  });
  keys += "\n";
  console_.at_key(keys.size() + 1, [&] {  // Enter at the second
    page2 = entries_on_screen();
    above2 = row_above("More: ");
  });
  keys += "\n";
  console_.at_key(keys.size() + 1, [&] { page3 = entries_on_screen(); });  // the pause
  keys += "\nE\n";
  EXPECT_EQ(visit(keys), 0);
  // A page of 23 lines and the prompt under it fill the 23 rows: the page's
  // newest entry has scrolled off, the oldest sits above the prompt.
  EXPECT_TRUE(above1.rfind("813-555-0028 CALLER 28", 0) == 0) << above1;
  EXPECT_TRUE(above2.rfind("813-555-0005 CALLER 05", 0) == 0) << above2;
  std::vector<int> want1, want2;
  for (int i = 49; i >= 28; --i) want1.push_back(i);
  for (int i = 27; i >= 5; --i) want2.push_back(i);
  EXPECT_EQ(page1, want1);
  // The second page starts where the first page's prompt was.
  EXPECT_EQ(std::vector<int>(page2.end() - 22, page2.end()),
            std::vector<int>(want2.begin() + 1, want2.end()));
  ASSERT_GE(page3.size(), 4u);
  EXPECT_EQ(std::vector<int>(page3.end() - 4, page3.end()), (std::vector<int>{4, 3, 2, 1}));
  // No third More prompt: the pause took the next Enter and E ended the menu.
  EXPECT_EQ(maint_lines(), kExitLines);
  EXPECT_EQ(slurp(fon_path()), numbered(1, 50));
}

TEST_F(MaintMenuTest, ViewStopsOnCtrlKAfterAPage) {
  spit(fon_path(), numbered(1, 50));
  std::string keys = kToMaint + "V\n";
  // The sysop answers the first More and presses Ctrl-K right after it.
  console_.at_key(keys.size() + 1, [&] { clock_.advance_ms(1); });
  keys += "\n\x0B";
  std::vector<int> after;
  console_.at_key(keys.size() + 1, [&] { after = entries_on_screen(); });  // the pause
  keys += "\nE\n";
  EXPECT_EQ(visit(keys), 0);
  EXPECT_FALSE(after.empty());
  EXPECT_EQ(after.back(), 28);  // the second page never came
  EXPECT_EQ(maint_lines(), kExitLines);
}

// ---- Trace ------------------------------------------------------------------------

TEST_F(MaintMenuTest, TraceModeWritesTheMenusSteps) {
  spit(fon_path(), numbered(1, 3) + doe("813-555-4444"));
  EXPECT_EQ(visit(kToMaint + "V\n\nS\nDOE\n\n\nY\nDOE\nY\n\nX\n\nQ\nE\n",
                  {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "DEBUG"}),
            0);
  const std::string trace = slurp(dir_ / "ksterror.log");
  // In the order written, each once.
  std::size_t at = 0;
  for (const char* step :
       {"menu() jumps to maint_menu()", "maint_menu() starts",
        "maint_menu() jumps to view_fonfile()", "view_fonfile() starts", "view_fonfile() ends",
        "maint_menu() jumps to search_users()", "search_users() starts",
        "search_users() jumps to search_file7()", "search_file7() starts",
        "search_file7() jumps to delete_users", "delete_users() starts",
        "delete_users() jumps to search_file6()", "search_file6() starts", "search_file6() ends",
        "delete_users() ends", "search_file7() ends", "search_users() ends",
        "maint_menu() enters invalied command", "maint_menu() returns back to menu()",
        "menu() SysOp selects EXIT and closes Kestro"}) {
    const std::size_t found = trace.find(std::string(step) + "\n\r", at);
    EXPECT_NE(found, std::string::npos) << step;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(slurp(fon_path()), numbered(1, 3));
}

// ---- Scripts ----------------------------------------------------------------------

struct Script {
  const char* name;
  std::string fon;                    // VERIFY.FON before ("" with fon_after "": none)
  std::string keys;                   // after M
  std::vector<std::string> shown;     // texts the screen showed
  std::vector<std::string> not_shown;
  std::vector<std::string> log;       // callers-log lines after the menu's first
  std::string fon_after;              // VERIFY.FON after
  bool backup = false;                // VERIFY.BAK holds the old file
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

// The callers-log line of a deletion, as the log is read back (trailing
// blanks removed), and the menu's exit after it.
std::vector<std::string> deleted_then_exit(const std::string& entry) {
  std::string line = "     ** Deleted => " + entry.substr(0, 40);
  while (line.back() == ' ') line.pop_back();
  std::vector<std::string> out = {line};
  out.insert(out.end(), kExitLines.begin(), kExitLines.end());
  return out;
}

std::vector<Script> scripts() {
  const std::string doe1 = doe("813-555-4444"), doe2 = doe("813-555-4444", 7);
  const std::string ann = make_verify_entry("813-555-7777", "ANN LEE", {}).line();
  const std::string bob = make_verify_entry("813-555-7777", "BOB ROE", {}).line();
  const std::string three = numbered(1, 2) + doe("813-555-7777") + numbered(3) + ann + bob;
  const std::string twins = numbered(1) + doe1 + numbered(2) + doe1 + numbered(3) + doe2;
  const std::vector<std::string> main_exit = {
      "     ** User Exited Door Maintenance Menu", "     ** User Exited Kestro",
      "     ** Kestro EXITED by SYSOP", "        Kestro Closed"};
  const std::string hand = numbered(1) + "HAND EDITED 813-555-4444\r\n" + doe1 + numbered(2) +
                           "813-555-9999 TORN";
  return {
      {"NS at the first More prompt shows the rest without prompts", numbered(1, 50),
       "V\nNS\n\nE\n", {"813-555-0001 CALLER 01"}, {}, kExitLines, numbered(1, 50)},
      {"view of a missing database", "", "V\n\nE\n", {"Phone file not found!"}, {}, kExitLines,
       ""},
      {"a number shared by three entries is found and the three shown", three,
       "S\n7777\n\n\nN\nE\n",
       {" =>[ 7777 ]<= FOUND a MATCH during SEARCH !", "813-555-7777 JOHN DOE",
        "813-555-7777 ANN LEE", "813-555-7777 BOB ROE", "DELETE one of these USERS"},
       {"813-555-0001"}, kExitLines, three},
      {"N at the VIEW question shows nothing", three, "S\n7777\nN\nE\n", {"FOUND a MATCH"},
       {"813-555-7777 ANN LEE", "DELETE one of these"}, kExitLines, three},
      {"the key is upper cased", three, "S\nann lee\n\n\nN\nE\n",
       {" =>[ ANN LEE ]<= FOUND a MATCH during SEARCH !", "813-555-7777 ANN LEE"}, {},
       kExitLines, three},
      {"a search key that matches nothing", three, "S\nNOBODY\n\nE\n",
       {" ==>[ NOBODY ]<= NOT found in search!"}, {"FOUND"}, kExitLines, three},
      {"delete by a name with two identical entries removes both", twins,
       "D\n4444\nY\n\nE\n",
       {" =>[ 4444 ]<= FOUND in SEARCH !", "Copying VERIFY.FON => VERIFY.BAK Please wait.....",
        "Processing VERIFY.FON file.... Please wait..", "User DELETED from VERIFY.FON file!"},
       {"Nothing was deleted"}, deleted_then_exit(doe1),
       numbered(1) + numbered(2) + numbered(3) + doe2, true},
      {"N at the delete question deletes nothing", twins, "D\nJOHN DOE\nN\nE\n",
       {"DELETE this USER from the VERIFY.FON file [Y/N]? (Enter=no)"}, {"User DELETED"},
       kExitLines, twins},
      {"Enter at the delete question deletes nothing", twins, "D\nJOHN DOE\n\nE\n",
       {"DELETE this USER"}, {"User DELETED", "Copying"}, kExitLines, twins},
      {"a delete key that matches nothing", twins, "D\nNOBODY\n\nE\n",
       {" ==>[ NOBODY ]<= NOT found in search!"}, {"DELETE this USER"}, kExitLines, twins},
      {"search then delete one of the matches", three + doe1,
       "S\nJOHN\n\n\nY\n813-555-7777\nY\n\nE\n",
       {"813-555-4444 JOHN DOE", "User DELETED from VERIFY.FON file!"}, {},
       deleted_then_exit(doe("813-555-7777")), numbered(1, 2) + numbered(3) + ann + bob + doe1,
       true},
      {"lines of other lengths are neither shifted nor lost", hand,
       "D\n813-555-4444 JOHN\nY\n\nE\n", {"User DELETED"}, {}, deleted_then_exit(doe1),
       numbered(1) + "HAND EDITED 813-555-4444\r\n" + numbered(2) + "813-555-9999 TORN\r\n",
       true},
      {"an unknown command", twins, "X\n\nE\n", {"(X) is not a menu option!  Try again:"}, {},
       kExitLines, twins},
      {"Q returns to the main menu", twins, "Q\nE\n", {"[ Kestro version 4.1 Main Menu"}, {},
       main_exit, twins},
  };
}

// A test name from the script's description.
std::string camel(const char* text) {
  std::string out;
  bool up = true;
  for (const char* p = text; *p; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) {
      out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
      up = false;
    } else {
      up = true;
    }
  }
  return out;
}

class MaintScriptTest : public MaintMenuTest, public ::testing::WithParamInterface<Script> {};

TEST_P(MaintScriptTest, RunsAsScripted) {
  const Script& s = GetParam();
  const bool has_fon = !s.fon.empty() || !s.fon_after.empty();
  if (has_fon) {
    spit(fon_path(), s.fon);
  } else {
    fs::remove(fon_path());
  }
  EXPECT_EQ(visit(kToMaint + s.keys), 0);
  for (const std::string& t : s.shown) EXPECT_TRUE(console_.showed(t)) << t << console_.dump();
  for (const std::string& t : s.not_shown) EXPECT_FALSE(console_.showed(t)) << t;
  EXPECT_EQ(maint_lines(), s.log);
  std::vector<std::string> files;
  if (s.backup) files.push_back("VERIFY.BAK");
  if (has_fon) {
    files.push_back("VERIFY.FON");
    EXPECT_EQ(slurp(fon_path()), s.fon_after);
  }
  if (s.backup) {
    EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.BAK"), s.fon);
  }
  // Nothing else is left: no list of matches, no temporary file.
  EXPECT_EQ(work_files(), files);
}

INSTANTIATE_TEST_SUITE_P(Maint, MaintScriptTest, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<Script>& info) {
                           return camel(info.param.name);
                         });

// ---- Faults -----------------------------------------------------------------------

struct RewriteFault {
  const char* name;
  DeletionFaults faults;
  const char* says;
};

void PrintTo(const RewriteFault& f, std::ostream* os) { *os << f.name; }

std::vector<RewriteFault> rewrite_faults() {
  std::vector<RewriteFault> out = {
      {"BackupWrite", {}, "ERROR opening VERIFY.BAK file database"},
      {"FirstWrite", {}, "ERROR writing VERIFY.FON file database"},
      {"ThirdWrite", {}, "ERROR writing VERIFY.FON file database"},
      {"Fsync", {}, "ERROR writing VERIFY.FON file database"},
      {"Rename", {}, "ERROR writing VERIFY.FON file database"},
  };
  out[0].faults.backup.fail_write_at = 1;
  out[1].faults.rewrite.fail_write_at = 1;
  out[2].faults.rewrite.fail_write_at = 3;
  out[2].faults.rewrite_buffer = 300;  // small pieces: the third write is inside the file
  out[3].faults.rewrite.fail_sync = true;
  out[4].faults.rewrite.fail_rename = true;
  return out;
}

class MaintFaultTest : public MaintMenuTest, public ::testing::WithParamInterface<RewriteFault> {};

TEST_P(MaintFaultTest, AFailedRewriteDeletesNothingAndSaysSo) {
  const std::string before = numbered(1, 30) + doe("813-555-4444") + numbered(31, 40);
  spit(fon_path(), before);
  faults_ = GetParam().faults;
  EXPECT_EQ(visit(kToMaint + "D\nJOHN DOE\nY\n\nE\n"), 0);
  EXPECT_EQ(slurp(fon_path()), before);
  EXPECT_TRUE(console_.showed(GetParam().says)) << console_.dump();
  EXPECT_TRUE(console_.showed("Nothing was deleted from VERIFY.FON"));
  EXPECT_FALSE(console_.showed("User DELETED"));
  EXPECT_EQ(maint_lines(), kExitLines);
  EXPECT_NE(slurp(dir_ / "ksterror.log").find("ERROR deleting from VERIFY.FON"),
            std::string::npos);
  for (const std::string& f : work_files())
    EXPECT_TRUE(f == "VERIFY.FON" || f == "VERIFY.BAK") << f;
}

INSTANTIATE_TEST_SUITE_P(Maint, MaintFaultTest, ::testing::ValuesIn(rewrite_faults()),
                         [](const ::testing::TestParamInfo<RewriteFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kestro
