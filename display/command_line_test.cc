// The sysop's command lines: --help, --version, --preview and mistakes.
#include <string>

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "platform/version.h"

namespace kestro::macdsp {
namespace {

using namespace testing;

// Each case goes through is_option_command first and then macdsp_option_command, in-process, with
// a manual clock and two strings collecting what the command writes. A wrong command line must
// give status 2 and one complaint in err.
TEST(MacdspCommandLine, HelpVersionAndMistakes) {
  ManualClock clock{kMorning};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start, err_start;
  };
  // "--help" counts only when it stands alone; with a further argument it is reported as an
  // unknown option.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: macdsp BBSDIR FILE\n", ""},
      {{"--version"}, 0, std::string("macdsp ") + kVersion + "\n", ""},
      {{"--bogus"}, 2, "", "macdsp: unknown option --bogus\n"},
      {{"--help", "x"}, 2, "", "macdsp: unknown option --help\n"},
      {{"--preview"}, 2, "", "macdsp: --preview needs [--plain] BBSDIR FILE\n"},
      {{"--preview", "--plain", "dir"}, 2, "", "macdsp: --preview needs"},
      {{"--preview", "--dark", "dir", "file"}, 2, "", "macdsp: --preview needs"},
  };
  for (const Case& c : cases) {
    // Every case has at least one argument, so args[0] exists; the empty command line is tried on
    // its own at the end.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ASSERT_TRUE(is_option_command(c.args));
    std::string out, err;
    EXPECT_EQ(macdsp_option_command(c.args, clock, out, err), c.status);
    // Only the beginning is compared, so the usage text can grow without breaking the case.
    EXPECT_EQ(out.substr(0, c.out_start.size()), c.out_start);
    EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start);
    if (c.status != 0) {
      // An empty expected beginning matches any text, so that a mistake prints nothing to out has
      // to be checked separately.
      EXPECT_EQ(out, "");
    }
  }
  // The BBS's own command line is no option command.
  EXPECT_FALSE(is_option_command({"C:\\PCB\\", "C:\\PCB\\GEN\\NEWS"}));
  EXPECT_FALSE(is_option_command({}));
}

TEST(MacdspCommandLine, PreviewChangesNothing) {
  BoardDir board;
  board.drop.connect = "9600";
  board.write();
  // The callers log starts empty, so any line a log-off added would show up in the comparisons
  // below.
  board.write_file("CALLER", "");
  board.write_file("NEWS", "@USER@ @WAIT@ @MORE@\r\n");
  const std::string drop = slurp(board.file("PCBOARD.SYS"));
  ManualClock clock{kMorning};
  std::string out, err;
  EXPECT_EQ(macdsp_option_command({"--preview", "--plain", board.dir(), board.file("NEWS").string()},
                                  clock, out, err),
            0);
  EXPECT_EQ(err, "");
  // Both prompts appear in one run of text because dv_input returns 0 at once in a preview, as if
  // Enter had been pressed.
  EXPECT_NE(out.find("JOHN Q PUBLIC Press (Enter) to continue?  (Help), More? "),
            std::string::npos)
      << shown(out);
  EXPECT_EQ(slurp(board.file("PCBOARD.SYS")), drop);
  EXPECT_EQ(slurp(board.file("CALLER")), "");

  // Time used up changes nothing either: no log-off in a preview.
  board.drop.minutes_left = -5;
  // check_time still works out the negative minutes but returns before the log-off when
  // previewing. The drop file is new here, so a second snapshot is needed.
  board.write_drop();
  const std::string spent = slurp(board.file("PCBOARD.SYS"));
  out.clear();
  EXPECT_EQ(macdsp_option_command({"--preview", board.dir(), board.file("NEWS").string()}, clock,
                                  out, err),
            0);
  EXPECT_EQ(out.find("Time Limit"), std::string::npos);
  EXPECT_EQ(slurp(board.file("PCBOARD.SYS")), spent);
  EXPECT_EQ(slurp(board.file("CALLER")), "");
}

TEST(MacdspCommandLine, PreviewOfAMissingFileOrBoard) {
  BoardDir board;
  ManualClock clock{kMorning};
  std::string out, err;
  // Neither board file exists: the expansion still runs, with warnings.
  EXPECT_EQ(macdsp_option_command({"--preview", "--plain", board.dir(), board.file("NONE").string()},
                                  clock, out, err),
            1);
  // The caller's screen gets the missing-file notice as well as the sysop's warning in err.
  EXPECT_NE(out.find("Notify Sysop [" + board.file("NONE").string() + "] File is Missing?"),
            std::string::npos);
  // The three problems gather in one err string; each is looked for separately, so their order is
  // not fixed here.
  EXPECT_NE(err.find("PCBOARD.DAT cannot be read"), std::string::npos) << err;
  EXPECT_NE(err.find("PCBOARD.SYS cannot be read"), std::string::npos) << err;
  EXPECT_NE(err.find("NONE not found"), std::string::npos) << err;
}

TEST(MacdspCommandLine, PreviewWithoutTheDropFileIsShownAndFails) {
  // The screen is shown with the caller's fields empty, and the status says
  // that it is not the node's: 1, as for a visit.
  BoardDir board;
  // Only PCBOARD.DAT is written, leaving the drop file as the sole thing missing.
  board.write_dat();
  board.write_file("NEWS", "Hello @USER@ on @BOARDNAME@\r\n");
  ManualClock clock{kMorning};
  std::string out, err;
  EXPECT_EQ(macdsp_option_command({"--preview", "--plain", board.dir(), board.file("NEWS").string()},
                                  clock, out, err),
            1);
  // The two spaces are where the empty @USER@ stood.
  EXPECT_NE(out.find("Hello  on "), std::string::npos) << shown(out);
  // The whole of err is compared, which shows that nothing else was complained of and that status
  // 1 comes from the drop file alone.
  EXPECT_EQ(err, "macdsp: " + board.dir() + "/PCBOARD.SYS cannot be read: the caller's fields are "
                 "empty\n");
}

TEST(MacdspCommandLine, NamesOfTheBoardsFilesAreJoinedAsTheDirectoryIsWritten) {
  ManualClock clock{kMorning};
  // A separator already at the end is not doubled; otherwise a backslash is added after a name
  // with a backslash or a drive colon, and a slash after the rest.
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexist", "/nonexist/PCBOARD.DAT"},
      {"/nonexist/", "/nonexist/PCBOARD.DAT"},
      {"nonexist", "nonexist/PCBOARD.DAT"},
      {"C:\\NONEXIST", "C:\\NONEXIST\\PCBOARD.DAT"},
      {"C:", "C:\\PCBOARD.DAT"},
      {"\\NONEXIST\\", "\\NONEXIST\\PCBOARD.DAT"},
  };
  for (const auto& [dir, name] : cases) {
    SCOPED_TRACE(dir);
    std::string out, err;
    EXPECT_EQ(macdsp_option_command({"--preview", dir, "/nonexist-file"}, clock, out, err), 1);
    // rfind from position 0 tests that err begins with this text, so the PCBOARD.DAT warning must
    // come first; later warnings are ignored.
    EXPECT_EQ(err.rfind("macdsp: " + name + " cannot be read", 0), 0u) << err;
  }
}

}  // namespace
}  // namespace kestro::macdsp
