/*
 * Runs answer_program_options over a table of command lines, with string streams in place of the
 * standard ones, and compares the status and both texts for each.
 */
#include "platform/program_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/version.h"

namespace kestro {
namespace {

// The usage status is 1 so that it cannot be mistaken for the 0 that --version and --help return.
constexpr ProgramOptions kProgram{"kstpurge", "Usage: kstpurge USERFILE\n", 1};

TEST(ProgramOptions, AnswersTheFirstArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  const std::string version = std::string("kstpurge ") + kVersion + "\n";
  const std::string unknown =
      "kstpurge: unknown option '--verbose'\nTry 'kstpurge --help' for more information.\n";
  // A bare "--" passes the starts_with test and so counts as an unknown option, while "-M" has
  // only one dash and is left to the program.
  const Case cases[] = {
      {{"--version"}, 0, version, ""},
      {{"--version", "C:\\PCB\\MAIN\\USERS"}, 0, version, ""},
      {{"--help"}, 0, "Usage: kstpurge USERFILE\n", ""},
      {{"--verbose"}, 1, "", unknown},
      {{"--"}, 1, "", "kstpurge: unknown option '--'\nTry 'kstpurge --help' for more information.\n"},
      // The BBS's own command lines are the program's.
      {{}, std::nullopt, "", ""},
      {{"C:\\PCB\\MAIN\\USERS"}, std::nullopt, "", ""},
      {{"-M", "KESTRO.DAT"}, std::nullopt, "", ""},
      {{"/FILE:NODETALY.DAT", "--version"}, std::nullopt, "", ""},
      {{"PCBOARD.SYS", "USERS", "KESTRO.DAT", "--debug"}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(answer_program_options(c.args, kProgram, out, err), c.status)
        << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace kestro
