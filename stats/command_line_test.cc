// Reading the NODETALY command line: the DOS examples, case and order,
// values that stop at the right place, wide node numbers, refused amounts,
// and the lines that give nothing to do.
#include "stats/command_line.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

struct Want {
  std::string file{};
  std::optional<std::int64_t> node{};
  std::string node_text{};
  std::int32_t messages = 0, uploads = 0, downloads = 0;
  std::string name{}, city{};
  bool reset_all = false, reset_one = false, keep_caller = false;
  ShowKind show = ShowKind::none;
};

struct ParseCase {
  std::vector<std::string> args;
  Want want;
};

TEST(CommandLine, ReadsSwitchesAndValues) {
  const ParseCase cases[] = {
      // The two examples of the help screen, as DOS splits them.
      {{"/FILE:NODETALY.DAT", "/NODE:1", "/NAME:JOHN", "DOE", "/CITY:SLC,", "UT"},
       {"NODETALY.DAT", 1, "1", 0, 0, 0, "JOHN DOE", "SLC, UT"}},
      {{"/FILE:NODETALY.DAT", "/NODE:1", "/UP:1", "/DOWN:2"}, {"NODETALY.DAT", 1, "1", 0, 1, 2}},
      // A DOS path with a drive, switches in another order and mixed case;
      // the file keeps its case, name and city are upper-cased.
      {{"/msgs:4", "/City:slc,", "ut", "/Node:3", "/file:C:\\Pcb\\NodeTaly.Dat", "/name:john",
        "doe"},
       {"C:\\Pcb\\NodeTaly.Dat", 3, "3", 4, 0, 0, "JOHN DOE", "SLC, UT"}},
      // A Linux path runs up to the next switch, not the next "/".
      {{"/FILE:/srv/bbs/main/NODETALY.DAT", "/NODE:2", "/SHOWNODE"},
       {"/srv/bbs/main/NODETALY.DAT", 2, "2", 0, 0, 0, "", "", false, false, false,
        ShowKind::node}},
      // /FILE: last: the blank that the join appends is not part of the name.
      {{"/NODE:1", "/MSGS:1", "/FILE:/srv/bbs/x.dat"}, {"/srv/bbs/x.dat", 1, "1", 1}},
      // A switch glued to the file name still ends it, as it did.
      {{"/FILE:X.DAT/NODE:1", "/MSGS:1"}, {"X.DAT", 1, "1", 1}},
      // A path with a blank in it (two blanks become one, as DOS split them).
      {{"/FILE:/srv/my", "bbs/N.DAT", "/NODE:1", "/UP:1"}, {"/srv/my bbs/N.DAT", 1, "1", 0, 1}},
      // Node numbers: a sign, leading blanks (the number as its own argument),
      // digits up to the first other character, no digits = 0, and no 16-bit
      // wrap: 65537 stays 65537.
      {{"/FILE:F", "/NODE:+7", "/MSGS:1"}, {"F", 7, "7", 1}},
      {{"/FILE:F", "/NODE:", "5", "/MSGS:1"}, {"F", 5, "5", 1}},
      {{"/FILE:F", "/NODE:007x", "/MSGS:1"}, {"F", 7, "7", 1}},
      {{"/FILE:F", "/NODE:abc", "/MSGS:1"}, {"F", 0, "0", 1}},
      {{"/FILE:F", "/NODE:-0", "/MSGS:1"}, {"F", 0, "0", 1}},
      {{"/FILE:F", "/NODE:-1", "/MSGS:1"}, {"F", -1, "-1", 1}},
      {{"/FILE:F", "/NODE:65537", "/MSGS:1"}, {"F", 65537, "65537", 1}},
      {{"/FILE:F", "/NODE:00099999999999999999999", "/MSGS:1"},
       {"F", std::nullopt, "99999999999999999999", 1}},
      {{"/FILE:F", "/NODE:-9223372036854775808", "/MSGS:1"},
       {"F", INT64_MIN, "-9223372036854775808", 1}},
      // Amounts at the edges of 32 bits, negative ones, 0 as the only update.
      {{"/FILE:F", "/NODE:1", "/MSGS:2147483647", "/UP:-2147483648", "/DOWN:-3"},
       {"F", 1, "1", 2147483647, INT32_MIN, -3}},
      {{"/FILE:F", "/NODE:1", "/MSGS:0"}, {"F", 1, "1"}},
      // Name and city: cut to 25, then trailing blanks go; a "/" ends them.
      {{"/FILE:F", "/NODE:1", "/NAME:ABCDEFGHIJKLMNOPQRSTUVWXYZ", "/CITY:A/B"},
       {"F", 1, "1", 0, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXY", "A"}},
      {{"/FILE:F", "/NODE:1", "/NAME:ABCDEFGHIJKLMNOPQRSTUVWX", "YZ", "/CITY:X"},
       {"F", 1, "1", 0, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWX", "X"}},
      // One of name and city alone is ignored.
      {{"/FILE:F", "/NODE:1", "/CITY:X", "/UP:2"}, {"F", 1, "1", 0, 2}},
      // Resets, keep caller; shows win in the order SYSTEM, NODE, ALL.
      {{"/FILE:F", "/NODE:1", "/RESETNODE", "/RESETALL", "/KEEPCALLER"},
       {"F", 1, "1", 0, 0, 0, "", "", true, true, true}},
      {{"/FILE:F", "/NODE:1", "/SHOWALL", "/SHOWSYS", "/MSGS:3"},
       {"F", 1, "1", 3, 0, 0, "", "", false, false, false, ShowKind::system}},
      {{"/FILE:F", "/NODE:1", "/SHOWALL", "/SHOWNODE"},
       {"F", 1, "1", 0, 0, 0, "", "", false, false, false, ShowKind::node}},
      {{"/FILE:F", "/NODE:1", "/SHOWALL"},
       {"F", 1, "1", 0, 0, 0, "", "", false, false, false, ShowKind::all}},
      // The joined line holds 255 characters: what stands behind is not seen.
      {{"/FILE:F", "/NODE:1", "/MSGS:1", "/NAME:" + std::string(300, 'a'), "/CITY:B"},
       {"F", 1, "1", 1}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParsedCommandLine p = parse_nodetaly_command_line(c.args);
    ASSERT_EQ(p.status, ParseStatus::ok);
    const NodetalyRequest& r = p.request;
    EXPECT_EQ(r.file, c.want.file);
    EXPECT_EQ(r.node, c.want.node);
    EXPECT_EQ(r.node_text, c.want.node_text);
    EXPECT_EQ(r.messages, c.want.messages);
    EXPECT_EQ(r.uploads, c.want.uploads);
    EXPECT_EQ(r.downloads, c.want.downloads);
    EXPECT_EQ(r.name, c.want.name);
    EXPECT_EQ(r.city, c.want.city);
    EXPECT_EQ(r.reset_all, c.want.reset_all);
    EXPECT_EQ(r.reset_one, c.want.reset_one);
    EXPECT_EQ(r.keep_caller, c.want.keep_caller);
    EXPECT_EQ(r.show, c.want.show);
    EXPECT_TRUE(r.work || r.show != ShowKind::none);
  }
}

TEST(CommandLine, NothingToDoGivesTheHelpScreen) {
  EXPECT_EQ(parse_nodetaly_command_line({}).status, ParseStatus::no_arguments);
  const std::vector<std::string> cases[] = {
      {"/NODE:1", "/MSGS:1"},                        // no /FILE:
      {"/FILE:F", "/MSGS:1"},                        // no /NODE:
      {"/FILE:F", "/NODE:1"},                        // nothing asked
      {"/FILE:F", "/NODE:1", "/KEEPCALLER"},         // keep caller alone does nothing
      {"/FILE:F", "/NODE:1", "/NAME:JOHN"},          // name without city
      {"/FILE:F", "/NODE:1", "/CITY:SLC"},           // city without name
      {"FILE:F", "NODE:1", "MSGS:1"},                // no "/"
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(parse_nodetaly_command_line(args).status, ParseStatus::nothing_to_do);
  }
}

TEST(CommandLine, AmountsOutside32BitsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string sw, text;
  } cases[] = {
      {{"/FILE:F", "/NODE:1", "/MSGS:2147483648"}, "/MSGS:", "2147483648"},
      {{"/FILE:F", "/NODE:1", "/UP:4294967297"}, "/UP:", "4294967297"},
      {{"/FILE:F", "/NODE:1", "/DOWN:-2147483649"}, "/DOWN:", "-2147483649"},
      {{"/FILE:F", "/NODE:1", "/DOWN:99999999999999999999999"}, "/DOWN:",
       "99999999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParsedCommandLine p = parse_nodetaly_command_line(c.args);
    EXPECT_EQ(p.status, ParseStatus::amount_refused);
    EXPECT_EQ(p.refused_switch, c.sw);
    EXPECT_EQ(p.refused_text, c.text);
  }
}

}  // namespace
}  // namespace kestro
