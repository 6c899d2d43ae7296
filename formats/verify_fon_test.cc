// VERIFY.FON: the line layout worked by hand, the name and phone rules, the
// block-read searches across block edges, the locked append (also from many
// processes at once, and across a rewrite that replaces the file), and the
// rewrite's promise that a failed write, sync or rename leaves the old file
// byte for byte.
#include "formats/replacement_file.h"
#include "formats/verify_append.h"
#include "formats/verify_fon.h"
#include "formats/verify_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::fon_line;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::YieldClock;

DateTime at(int y, int mo, int d, int h, int mi, int s) {
  DateTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

// ---- The line --------------------------------------------------------------

TEST(VerifyLine, EntryIsTheDocumentedSeventyEightBytes) {
  const VerifyEntry e = make_verify_entry("813-555-0123", "JOHN DOE", at(1992, 3, 2, 7, 0, 0));
  const std::string expected =
      "813-555-0123 JOHN DOE                   Verified => Mon Mar 02 07:00:00 1992\r\n";
  EXPECT_EQ(e.line(), expected);
  EXPECT_EQ(e.line().size(), kVerifyLineSize);
  EXPECT_TRUE(is_well_formed_verify_line(e.line()));
  EXPECT_EQ(e.name(), "JOHN DOE");
}

TEST(VerifyLine, NameIsPaddedOrCutToTwentyFiveColumns) {
  // A nine-character name has 16 filler spaces before the stamp.
  const std::string nine = make_verify_entry("813-555-0123", "ANN LEEDS", at(1992, 3, 2, 7, 0, 0)).line();
  EXPECT_EQ(nine.substr(13, 25), "ANN LEEDS" + std::string(16, ' '));
  EXPECT_EQ(nine.substr(38, 14), "  Verified => ");
  const std::string longer =
      make_verify_entry("813-555-0123", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", at(1992, 3, 2, 7, 0, 0)).line();
  EXPECT_EQ(longer.size(), kVerifyLineSize);
  EXPECT_EQ(longer.substr(13, 25), "ABCDEFGHIJKLMNOPQRSTUVWXY");
}

TEST(VerifyLine, StampUsesEnglishNamesAndZeroPaddedFields) {
  struct Case {
    DateTime t;
    const char* text;
  } cases[] = {
      {at(1992, 3, 2, 7, 0, 0), "Mon Mar 02 07:00:00 1992"},
      {at(1992, 4, 1, 17, 1, 9), "Wed Apr 01 17:01:09 1992"},
      {at(2000, 2, 29, 23, 59, 59), "Tue Feb 29 23:59:59 2000"},
      {at(2026, 12, 24, 0, 0, 0), "Thu Dec 24 00:00:00 2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_verify_datetime(c.t), c.text);
    const auto back = parse_verify_datetime(c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->year, c.t.year);
    EXPECT_EQ(back->month, c.t.month);
    EXPECT_EQ(back->day, c.t.day);
    EXPECT_EQ(back->hour, c.t.hour);
    EXPECT_EQ(back->minute, c.t.minute);
    EXPECT_EQ(back->second, c.t.second);
  }
  for (const char* bad : {"Mon Mar 2 07:00:00 1992 ", "Xyz Mar 02 07:00:00 1992",
                          "Mon Foo 02 07:00:00 1992", "Mon Mar 02 24:00:00 1992",
                          "Mon Mar 02 07:00:00 19x2", "Mon Mar 02 07:00:00"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_verify_datetime(bad).has_value());
  }
}

TEST(VerifyLine, ParseKeepsFieldsAsStored) {
  const std::string line = fon_line("813-555-0123", "JOHN DOE");
  const auto e = parse_verify_line(line);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->phone, "813-555-0123");
  EXPECT_EQ(e->user_name, "JOHN DOE" + std::string(17, ' '));
  EXPECT_EQ(e->verified_stamp, "  Verified => Mon Mar 02 07:00:00 1992");
  EXPECT_EQ(e->line(), line);
  // A short line: missing fields come out blank; LF alone is a terminator too.
  const auto short_line = parse_verify_line("813-555-0123 AL\n");
  ASSERT_TRUE(short_line.has_value());
  EXPECT_EQ(short_line->name(), "AL");
  EXPECT_EQ(short_line->verified_stamp, std::string(38, ' '));
  EXPECT_FALSE(parse_verify_line("813-555-0123 A\rL\r\n").has_value());
}

TEST(VerifyLine, WellFormedMeansSeventyEightBytesEndingCrLf) {
  const std::string good = fon_line("813-555-0123", "JOHN DOE");
  EXPECT_TRUE(is_well_formed_verify_line(good));
  EXPECT_FALSE(is_well_formed_verify_line(good.substr(0, 77)));
  EXPECT_FALSE(is_well_formed_verify_line(good.substr(0, 76) + "\n\n"));
  std::string inner_cr = good;
  inner_cr[20] = '\r';
  EXPECT_FALSE(is_well_formed_verify_line(inner_cr));
  EXPECT_FALSE(is_well_formed_verify_line(good + "x"));
}

TEST(VerifyLine, NameRuleComparesTheWholeFieldWithoutTrailingBlanks) {
  const std::string smithson = fon_line("813-555-0123", "JOHN SMITHSON");
  const std::string smith = fon_line("813-555-0124", "JOHN SMITH");
  const std::string full25 = fon_line("813-555-0125", "ABCDEFGHIJKLMNOPQRSTUVWXY");
  struct Case {
    const std::string& line;
    std::string name;
    bool match;
  } cases[] = {
      {smithson, "JOHN SMITH", false},           // a prefix is not the name
      {smith, "JOHN SMITH", true},
      {smith, "JOHN SMITH   \t\r\n\v\f", true},  // the user's trailing blanks go
      {smith, "john smith", false},              // case counts
      {smith, "SMITH", false},                   // no substring matches
      {smith, "", false},                        // an empty name matches nothing
      {smith, "   ", false},
      {full25, "ABCDEFGHIJKLMNOPQRSTUVWXY", true},
      {full25, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " / [" + c.name + "]");
    EXPECT_EQ(verify_line_name_is(c.line, c.name), c.match);
  }
  // A field ending in a tab is the same name.
  std::string tabbed = smith;
  tabbed[13 + 10] = '\t';
  EXPECT_TRUE(verify_line_name_is(tabbed, "JOHN SMITH"));
  // A short line has as much of the field as it holds.
  EXPECT_EQ(verify_line_name("813-555-0123 AL\r\n"), "AL");
  EXPECT_EQ(verify_line_name("813-555-0123\r\n"), "");
}

TEST(VerifyLine, PhoneRuleComparesTheFirstTwelveColumns) {
  const std::string line = fon_line("813-555-0123", "JOHN DOE");
  EXPECT_TRUE(verify_line_phone_is(line, "813-555-0123"));
  EXPECT_FALSE(verify_line_phone_is(line, "813.555.0123"));  // separators count
  EXPECT_FALSE(verify_line_phone_is(line, "813-555-012"));   // not a whole number
  EXPECT_FALSE(verify_line_phone_is(line, ""));
  EXPECT_FALSE(verify_line_phone_is("813-555-012\r\n", "813-555-012\r"));
  EXPECT_FALSE(verify_line_phone_is("813-555", "813-555-0123"));
}

// ---- Searches ----------------------------------------------------------------

class VerifySearchTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("verify.fon"); }
  TempDir dir_;
};

TEST_F(VerifySearchTest, FindsFirstPhoneAndFirstNameInOnePassAcrossBlockEdges) {
  std::string file;
  for (int i = 0; i < 40; ++i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "813-555-%04d", i);
    file += fon_line(phone, "USER " + std::to_string(i));
  }
  file += fon_line("813-555-0031", "JANE ROE");  // line 41: a second entry of 0031
  file += fon_line("999-555-0000", "USER 7");    // line 42: a second entry of USER 7
  write_bytes(path(), file);
  // 256-byte blocks split nearly every line somewhere.
  for (std::size_t block : {std::size_t{256}, std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(block);
    std::vector<uint64_t> progress;
    const VerifySearch s = search_verify_file(path(), "813-555-0031", "USER 7",
                                              [&](uint64_t n) { progress.push_back(n); }, block);
    ASSERT_TRUE(s.status.ok());
    ASSERT_TRUE(s.phone.has_value());
    ASSERT_TRUE(s.name.has_value());
    EXPECT_EQ(s.phone->line_number, 32u);
    EXPECT_EQ(s.phone->offset, 31u * 78);
    EXPECT_EQ(s.phone->line, fon_line("813-555-0031", "USER 31"));
    EXPECT_EQ(s.name->line_number, 8u);
    EXPECT_EQ(s.name->line, fon_line("813-555-0007", "USER 7"));
    EXPECT_EQ(s.lines, 32u);  // stops once both are found
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), s.lines);
  }
}

// The door's number search and then its name search over one read: each
// sees the lines its own search would have examined, and the name search
// goes on reading only when the name was not among the lines already read.
TEST_F(VerifySearchTest, NumberThenNameShareOneReadAndCountTheirOwnLines) {
  std::string file;
  for (int i = 0; i < 300; ++i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "813-555-%04d", i);
    file += fon_line(phone, "USER " + std::to_string(i));
  }
  file += fon_line("813-555-0000", "USER 1") + fon_line("999-000-0000", "ANN LEE\t");
  file += fon_line("813-555-5555", "NO LF").substr(0, 60);  // unfinished: never examined
  write_bytes(path(), file);
  struct Case {
    const char* phone;
    const char* name;
    uint64_t phone_lines;  // examined by the number search
    bool phone_found;
    uint64_t name_lines;   // examined by the name search
    bool name_found;
    uint64_t read;         // lines read in all
  };
  const Case cases[] = {
      {"813-555-0200", "USER 50", 201, true, 51, true, 201},   // name already read
      {"813-555-0050", "USER 200", 51, true, 201, true, 201},  // name read on afterwards
      {"813-555-0100", "USER 100", 101, true, 101, true, 101},  // the same line
      {"813-555-0100", "ANN LEE", 101, true, 302, true, 302},   // blanks after the name
      {"111-111-1111", "NOBODY", 302, false, 302, false, 302},
      {"813-555-0007", "", 8, true, 0, false, 8},               // no name: nothing more read
      {"813-555-5555", "NO LF", 302, false, 302, false, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phone) + " " + c.name);
    for (std::size_t block : {std::size_t{256}, std::size_t{1} << 18}) {
      VerifyScanner scan;
      ASSERT_TRUE(scan.open(path(), c.phone, c.name, block).ok());
      std::vector<uint64_t> phone_progress, name_progress;
      ASSERT_TRUE(scan.scan_until(VerifyKey::kPhone,
                                  [&](uint64_t n) { phone_progress.push_back(n); }).ok());
      EXPECT_EQ(scan.phone().has_value(), c.phone_found);
      EXPECT_EQ(scan.examined(VerifyKey::kPhone), c.phone_lines);
      ASSERT_TRUE(scan.scan_until(VerifyKey::kName,
                                  [&](uint64_t n) { name_progress.push_back(n); }).ok());
      EXPECT_EQ(scan.name().has_value(), c.name_found);
      EXPECT_EQ(scan.examined(VerifyKey::kName), c.name_lines);
      EXPECT_EQ(scan.lines_read(), c.read);
      EXPECT_EQ(scan.examined(VerifyKey::kPhone), c.phone_lines);  // unchanged by the name search
      ASSERT_FALSE(phone_progress.empty());
      EXPECT_EQ(phone_progress.front(), 0u);
      EXPECT_EQ(phone_progress.back(), c.phone_lines);
      EXPECT_TRUE(std::is_sorted(phone_progress.begin(), phone_progress.end()));
      ASSERT_FALSE(name_progress.empty());
      EXPECT_EQ(name_progress.back(), c.name_lines);
      EXPECT_TRUE(std::is_sorted(name_progress.begin(), name_progress.end()));
      if (block == 256 && c.phone_lines > 100) {
        EXPECT_GT(phone_progress.size(), 10u);
      }
      if (c.phone_found) {
        EXPECT_EQ(scan.phone()->line.substr(0, 12), c.phone);
        EXPECT_EQ(scan.phone()->line_number, c.phone_lines);
      }
      if (c.name_found) {
        EXPECT_EQ(scan.name()->line_number, c.name_lines);
      }
    }
  }
  VerifyScanner missing;
  EXPECT_EQ(missing.open(dir_.file("none.fon"), "813-555-0000", "A").err_no, ENOENT);
  EXPECT_EQ(missing.scan_until(VerifyKey::kPhone).error, VerifyReadError::kOpen);
  // Not a regular file: refused at once, a FIFO without a writer included.
  ASSERT_EQ(::mkfifo(dir_.file("fifo.fon").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir_.file("dir.fon").c_str(), 0755), 0);
  EXPECT_EQ(missing.open(dir_.file("fifo.fon"), "813-555-0000", "A").err_no, EINVAL);
  EXPECT_EQ(missing.open(dir_.file("dir.fon"), "813-555-0000", "A").err_no, EISDIR);
  EXPECT_EQ(missing.open("/dev/zero", "813-555-0000", "A").err_no, EINVAL);
  EXPECT_FALSE(missing.is_open());
}

TEST_F(VerifySearchTest, NoMatchReadsToTheEndAndSkipsAnUnfinishedLastLine) {
  const std::string tail = fon_line("813-555-7777", "LATE ARRIVAL").substr(0, 60);
  write_bytes(path(), fon_line("813-555-0001", "A") + fon_line("813-555-0002", "B") + tail);
  const VerifySearch s = search_verify_file(path(), "813-555-7777", "LATE ARRIVAL");
  ASSERT_TRUE(s.status.ok());
  EXPECT_FALSE(s.phone.has_value());
  EXPECT_FALSE(s.name.has_value());
  EXPECT_EQ(s.lines, 2u);
  // One key alone; an empty key searches nothing.
  EXPECT_TRUE(find_verify_phone(path(), "813-555-0002").phone.has_value());
  EXPECT_FALSE(find_verify_phone(path(), "813-555-0002").name.has_value());
  EXPECT_TRUE(find_verify_name(path(), "B  ").name.has_value());
  EXPECT_EQ(find_verify_name(path(), "  ").lines, 0u);
}

// The scan's name test (one vector compare of the field) against the rule of
// verify_line_name_is, field by field: each stored field, the only entry
// after one that never matches, is found exactly when the rule says so.
TEST_F(VerifySearchTest, TheScanAppliesTheNameRuleToEveryKindOfField) {
  const std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  struct Case {
    std::string field;  // columns 13-37 as stored (shorter: padded with spaces)
    std::string name;
    bool match;
  } cases[] = {
      {"NEW CALLER", "NEW CALLER", true},
      {"NEW CALLERS", "NEW CALLER", false},
      {"NEW CALLER 2", "NEW CALLER", false},
      {"NEW CALLE", "NEW CALLER", false},
      {"NEW  CALLER", "NEW CALLER", false},
      {"NEW CALLER\t\t", "NEW CALLER", true},        // blanks that are not spaces
      {"NEW CALLER\v\f\r  \t", "NEW CALLER", true},
      {"NEW CALLER\b", "NEW CALLER", false},         // a control that is no blank
      {"NEW CALLER\x0e", "NEW CALLER", false},
      {"NEW CALLER\xa0", "NEW CALLER", false},       // nor is a high byte
      {"\xe9LISE", "\xe9LISE", true},
      {"\xe9LISE", "\xc9LISE", false},
      {name25, name25, true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXZ", name25, false},   // the last column differs
      {"ABCDEFGHIJKLMNOPQRSTUVWX", name25, false},
      {name25, "ABCDEFGHIJKLMNOPQRSTUVWX", false},
      {"A", "A", true},
      {"B", "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.field + "] / [" + c.name + "]");
    std::string entry = fon_line("813-555-0002", "");
    std::string field = c.field;
    field.resize(kVerifyNameSize, ' ');
    entry.replace(kVerifyNameOffset, kVerifyNameSize, field);
    ASSERT_EQ(verify_line_name_is(entry, c.name), c.match);  // the rule itself
    write_bytes(path(), fon_line("813-555-0001", "SOMEONE ELSE") + entry);
    const VerifySearch found = find_verify_name(path(), c.name);
    ASSERT_TRUE(found.status.ok());
    EXPECT_EQ(found.name.has_value(), c.match);
    if (found.name) {
      EXPECT_EQ(found.name->line_number, 2u);
    }
  }
  // A line too short for the vector compare still follows the rule.
  write_bytes(path(), "813-555-0003 AL\r\n");
  EXPECT_TRUE(find_verify_name(path(), "AL").name.has_value());
  EXPECT_FALSE(find_verify_name(path(), "A").name.has_value());
}

// The search passes over runs of whole entries where they lie in the
// mapping or the read buffer and hands anything else to the line reader:
// over generated files of every kind of line it must find what the plain
// rule over the reader's lines finds -- the same first line with the number
// and with the name, the same lines examined per key -- whatever the block
// size, the way the bytes are got and the width of the compares.
TEST_F(VerifySearchTest, PassingOverWholeEntriesFindsWhatTheLineRuleFinds) {
  const std::string phone = "813-555-0123", name = "NEW CALLER";
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const char* const decoys[] = {"NEW CALLERS", "NEW CALLER 7", "NEW CALLE", "NEWTON", "NEW CALLER\t",
                                "NEW CALLER\b"};
  auto entry = [&]() {
    const bool key_phone = rnd(60) == 0, key_name = rnd(60) == 0;
    char other[16];
    std::snprintf(other, sizeof other, "%03u-555-%04u", 200 + rnd(700), rnd(10000));
    const std::string n = key_name ? name : rnd(3) == 0 ? decoys[rnd(6)] : "USER " + std::to_string(rnd(500));
    return fon_line(key_phone ? phone : other, n);
  };
  for (int file_no = 0; file_no < 150; ++file_no) {
    std::string file;
    const uint32_t count = file_no == 0 ? 0 : rnd(400);
    for (uint32_t i = 0; i < count; ++i) {
      std::string line = entry();
      switch (rnd(12)) {
        case 0: line = line.substr(0, rnd(70)) + (rnd(2) ? "\r\n" : "\n"); break;  // short
        case 1: line.insert(rnd(76), std::string(1 + rnd(150), 'X')); break;      // long
        case 2: line.erase(76, 1); break;                                           // LF alone
        case 3: line[rnd(76)] = '\r'; break;                                        // CR inside
        case 4: line[rnd(77)] = '\n'; break;                                        // LF inside
        case 5: line[77] = 'Z'; break;                         // runs into the next line
        default: break;
      }
      file += line;
    }
    if (rnd(2)) file += entry().substr(0, rnd(100));  // a torn last line
    write_bytes(path(), file);
    // The rule over every line the reader hands out.
    std::optional<VerifyHit> want_phone, want_name;
    uint64_t want_lines = 0;
    const int fd = ::open(path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(scan_verify_fd(fd, [&](std::string_view l, uint64_t number, uint64_t offset) {
                  if (!want_phone && verify_line_phone_is(l, phone))
                    want_phone = VerifyHit{number, offset, std::string(l)};
                  if (!want_name && verify_line_name_is(l, name))
                    want_name = VerifyHit{number, offset, std::string(l)};
                  return true;
                }, {}, {}, &want_lines).ok());
    ::close(fd);
    const uint64_t phone_lines = want_phone ? want_phone->line_number : want_lines;
    const uint64_t name_lines = want_name ? want_name->line_number : want_lines;
    auto same = [](const std::optional<VerifyHit>& got, const std::optional<VerifyHit>& want) {
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) return;
      EXPECT_EQ(got->line_number, want->line_number);
      EXPECT_EQ(got->offset, want->offset);
      EXPECT_EQ(got->line, want->line);
    };
    struct Way {
      VerifySource source;
      VerifyEntryPass pass;
      const char* what;
    };
    const Way ways[] = {{VerifySource::kMapped, VerifyEntryPass::kAvx2, "mapped, AVX2"},
                        {VerifySource::kMapped, VerifyEntryPass::kSse2, "mapped, SSE2"},
                        {VerifySource::kRead, VerifyEntryPass::kAvx2, "read, AVX2"}};
    const struct RestorePass {
      ~RestorePass() { use_verify_entry_pass(VerifyEntryPass::kAvx2); }
    } restore;
    for (const Way& way : ways)
    for (std::size_t block : {std::size_t{256}, std::size_t{1000}, std::size_t{4096}, std::size_t{1} << 18}) {
      SCOPED_TRACE("file " + std::to_string(file_no) + " block " + std::to_string(block) + " " +
                   way.what);
      use_verify_entry_pass(way.pass);
      VerifyScanner scan;
      ASSERT_TRUE(scan.open(path(), phone, name, block, way.source).ok());
      std::vector<uint64_t> progress;
      ASSERT_TRUE(scan.scan_until(VerifyKey::kPhone, [&](uint64_t n) { progress.push_back(n); }).ok());
      same(scan.phone(), want_phone);
      EXPECT_EQ(scan.examined(VerifyKey::kPhone), phone_lines);
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), phone_lines);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      progress.clear();
      ASSERT_TRUE(scan.scan_until(VerifyKey::kName, [&](uint64_t n) { progress.push_back(n); }).ok());
      same(scan.name(), want_name);
      same(scan.phone(), want_phone);
      EXPECT_EQ(scan.examined(VerifyKey::kName), name_lines);
      EXPECT_EQ(scan.lines_read(), std::max(phone_lines, name_lines));
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), name_lines);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      // The name alone, and both in one pass.
      const VerifySearch alone = search_verify_file(path(), {}, name, {}, block);
      same(alone.name, want_name);
      EXPECT_EQ(alone.lines, name_lines);
      const VerifySearch both = search_verify_file(path(), phone, name, {}, block);
      same(both.phone, want_phone);
      same(both.name, want_name);
      EXPECT_EQ(both.lines, std::max(phone_lines, name_lines));
    }
  }
}

// The file is changed by another program while a search reads it: lines
// appended after the open, or the file cut shorter in place (an editor that
// saves over it, `: > VERIFY.FON`, an append cut back), which takes the pages
// behind its new end out of the mapping. Either way the search ends as a
// read() of the file would: it goes on from where it was and sees the file
// as it is now, and the program is not killed.
TEST_F(VerifySearchTest, AFileChangedDuringTheSearchIsReadAsItIsNow) {
  auto entries = [](int count, int phone_at) {
    std::string file;
    for (int i = 1; i <= count; ++i)
      file += fon_line(i == phone_at ? "813-555-0123" : "999-555-" + std::to_string(1000 + i % 9000),
                       "USER " + std::to_string(i));
    return file;
  };
  // Before the change the number is on line 1500, or on none.
  struct Case {
    const char* what;
    int phone_before;
    std::string change;      // the file's bytes after the change
    bool in_place;           // cut and written again, or appended to
    std::optional<uint64_t> phone_line;
    int lines_after;  // lines the number search reads after the change (-1: not asked)
  } cases[] = {
      {"emptied", 1500, "", true, std::nullopt, 0},
      {"cut to ten lines", 1500, entries(10, 0), true, std::nullopt, 0},
      // The change comes after 52 lines, 4056 bytes: one more whole line.
      {"cut inside the page the search is in", 1500, entries(2000, 1500).substr(0, 4200), true,
       std::nullopt, 1},
      {"written anew, the number further on", 1500, entries(2000, 1800), true, 1800, -1},
      {"an entry with the number appended", 0, fon_line("813-555-0123", "LATE"), false, 2001, -1},
  };
  for (const Case& c : cases)
  for (VerifySource source : {VerifySource::kMapped, VerifySource::kRead}) {
    SCOPED_TRACE(std::string(c.what) + (source == VerifySource::kMapped ? ", mapped" : ", read"));
    write_bytes(path(), entries(2000, c.phone_before));
    VerifyScanner scan;
    // 52 entries a stretch: the change comes after the first.
    ASSERT_TRUE(scan.open(path(), "813-555-0123", "NOBODY", 4096, source).ok());
    uint64_t changed_at = 0;
    const VerifyReadStatus status = scan.scan_until(VerifyKey::kPhone, [&](uint64_t n) {
      if (n == 0 || changed_at != 0) return;
      changed_at = n;
      const int fd = ::open(path().c_str(), O_WRONLY | (c.in_place ? O_TRUNC : O_APPEND));
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, c.change.data(), c.change.size()),
                static_cast<ssize_t>(c.change.size()));
      ::close(fd);
    });
    ASSERT_TRUE(status.ok());
    ASSERT_GT(changed_at, 0u);
    ASSERT_LT(changed_at, 1500u);
    ASSERT_EQ(scan.phone().has_value(), c.phone_line.has_value());
    if (c.phone_line) {
      EXPECT_EQ(scan.phone()->line_number, *c.phone_line);
      EXPECT_EQ(scan.phone()->line.substr(0, 12), "813-555-0123");
    }
    if (c.lines_after >= 0) {
      EXPECT_EQ(scan.lines_read(), changed_at + static_cast<uint64_t>(c.lines_after));
    }
    // The name search goes on from there to the file's end.
    ASSERT_TRUE(scan.scan_until(VerifyKey::kName).ok());
    EXPECT_FALSE(scan.name().has_value());
  }
}

TEST_F(VerifySearchTest, LongLinesAreReadWholeToTheirLineFeed) {
  const std::string huge = "813-555-0001 " + std::string(5000, 'X') + "\r\n";
  write_bytes(path(), huge + fon_line("813-555-0002", "B"));
  std::vector<std::string> seen;
  const int fd = ::open(path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  VerifyScanOptions options;
  options.block_size = 256;
  uint64_t lines = 0;
  const auto st = scan_verify_fd(
      fd, [&](std::string_view l, uint64_t, uint64_t) { seen.emplace_back(l); return true; },
      options, {}, &lines);
  ::close(fd);
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], huge);
  EXPECT_EQ(lines, 2u);
}

TEST_F(VerifySearchTest, MissingFileIsAnOpenErrorAndIsNotCreated) {
  const VerifySearch s = search_verify_file(path(), "813-555-0001", "A");
  EXPECT_EQ(s.status.error, VerifyReadError::kOpen);
  EXPECT_EQ(s.status.err_no, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// ---- Append ------------------------------------------------------------------

class VerifyAppendTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("verify.fon"); }
  TempDir dir_;
  ManualClock clock_{at(1992, 3, 2, 7, 0, 0)};
};

TEST_F(VerifyAppendTest, CreatesTheFileAndAppendsAtTheEnd) {
  const std::string a = fon_line("813-555-0001", "A"), b = fon_line("813-555-0002", "B");
  ASSERT_TRUE(append_verify_entry(path(), a, clock_).ok());
  ASSERT_TRUE(append_verify_entry(path(), b, clock_).ok());
  EXPECT_EQ(read_bytes(path()), a + b);
}

// A database whose last line has no LF (a torn line, a hand edit, a lone CR)
// gets CR LF before the new entry, which is then found again by its number and
// its name; a file that ends in LF, or is empty, gets the entry alone.
TEST_F(VerifyAppendTest, AnUnterminatedLastLineIsEndedBeforeTheEntry) {
  const std::string a = fon_line("813-555-0001", "A");
  const std::string b = fon_line("813-555-0002", "JOHN DOE");
  struct Case {
    const char* what;
    std::string before;
    std::string separator;
  } cases[] = {
      {"empty", "", ""},
      {"whole lines", a, ""},
      {"LF only", "813-555-0009 X\n", ""},
      {"torn line", a + a.substr(0, 40), "\r\n"},
      {"hand edit", "813-555-0009 HAND TYPED", "\r\n"},
      {"lone CR", a.substr(0, 77), "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(path(), c.before);
    ASSERT_TRUE(append_verify_entry(path(), b, clock_).ok());
    EXPECT_EQ(read_bytes(path()), c.before + c.separator + b);
    const VerifySearch found = search_verify_file(path(), "813-555-0002", "JOHN DOE");
    ASSERT_TRUE(found.phone.has_value());
    ASSERT_TRUE(found.name.has_value());
    EXPECT_EQ(found.phone->line, b);
  }
}

TEST_F(VerifyAppendTest, CreateIfMissingNeverEmptiesAFile) {
  EXPECT_EQ(create_verify_file_if_missing(path()), 0);
  EXPECT_EQ(read_bytes(path()), "");
  const std::string a = fon_line("813-555-0001", "A");
  write_bytes(path(), a);
  EXPECT_EQ(create_verify_file_if_missing(path()), 0);
  EXPECT_EQ(read_bytes(path()), a);
  EXPECT_EQ(create_verify_file_if_missing(dir_.file("no/such/dir")), ENOENT);
}

TEST_F(VerifyAppendTest, FailedOrShortWriteIsCutBackAndReported) {
  const std::string a = fon_line("813-555-0001", "A");
  write_bytes(path(), a);
  for (bool short_write : {false, true}) {
    SCOPED_TRACE(short_write);
    WriteFaults faults;
    faults.fail_write_at = 1;
    faults.short_write = short_write;
    const auto st = append_verify_entry(path(), fon_line("813-555-0002", "B"), clock_,
                                        kVerifyLockWaitMs, faults);
    EXPECT_EQ(st.error, WriteError::kWrite);
    EXPECT_EQ(read_bytes(path()), a);
  }
}

// The entry is on the disk before the append returns: fdatasynced, and the
// directory fsynced when the file was empty (it may just have been made). A
// sync that fails is cut back like a failed write: an entry that may not be
// on the disk is not left to be found.
TEST_F(VerifyAppendTest, EntryIsSyncedAndAFailedSyncIsCutBack) {
  const std::string a = fon_line("813-555-0001", "A"), b = fon_line("813-555-0002", "B");
  WriteSteps steps;
  WriteFaults faults;
  faults.steps = &steps;
  ASSERT_TRUE(append_verify_entry(path(), a, clock_, kVerifyLockWaitMs, faults).ok());
  EXPECT_EQ(steps.names,
            (std::vector<std::string>{"open VERIFY.FON to append", "write the VERIFY.FON entry",
                                      "fdatasync VERIFY.FON", "fsync VERIFY.FON's directory"}));
  steps = WriteSteps{};
  ASSERT_TRUE(append_verify_entry(path(), b, clock_, kVerifyLockWaitMs, faults).ok());
  EXPECT_EQ(steps.names.back(), "fdatasync VERIFY.FON");  // a file with lines: no directory sync
  EXPECT_EQ(read_bytes(path()), a + b);

  for (int at : {3, 4}) {  // the entry's sync; the directory's
    SCOPED_TRACE(at);
    write_bytes(path(), "");
    steps = WriteSteps{};
    steps.at = at;
    const WriteStatus st = append_verify_entry(path(), a, clock_, kVerifyLockWaitMs, faults);
    EXPECT_EQ(st.error, WriteError::kSync);
    EXPECT_EQ(st.err_no, EIO);
    EXPECT_EQ(read_bytes(path()), "");
    EXPECT_EQ(steps.names.back(), "cut VERIFY.FON back");
  }
  // The cut-back refused too: that is said, for the door to keep the upgrade.
  steps = WriteSteps{};
  steps.at = 3;
  steps.through = 5;
  EXPECT_EQ(append_verify_entry(path(), a, clock_, kVerifyLockWaitMs, faults).error,
            WriteError::kUndoFailed);
}

TEST_F(VerifyAppendTest, LockHeldElsewhereTimesOutThroughTheClock) {
  VerifyLock held;
  ASSERT_TRUE(held.acquire(path(), clock_, true).ok());
  const int64_t before = clock_.elapsed_ms();
  const auto st = append_verify_entry(path(), fon_line("813-555-0002", "B"), clock_, 5000);
  EXPECT_EQ(st.error, WriteError::kLockTimedOut);
  EXPECT_GE(clock_.elapsed_ms() - before, 5000);
  EXPECT_EQ(read_bytes(path()), "");
  held.release();
  EXPECT_TRUE(append_verify_entry(path(), fon_line("813-555-0002", "B"), clock_, 0).ok());
}

// True once process `pid` has `path` open.
bool process_has_open(pid_t pid, const std::string& path) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fd_dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  const std::string want = std::filesystem::canonical(path).string();
  while (dirent* e = ::readdir(d)) {
    char target[4096];
    const ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n) == want) found = true;
  }
  ::closedir(d);
  return found;
}

TEST_F(VerifyAppendTest, AppendWaitingDuringARewriteLandsInTheNewFile) {
  const std::string old_line = fon_line("813-555-0001", "OLD");
  const std::string kept = fon_line("813-555-0002", "KEPT");
  const std::string late = fon_line("813-555-0003", "LATE");
  write_bytes(path(), old_line + kept);
  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    YieldClock yc;
    const bool ok = append_verify_entry(path(), late, yc, 10'000'000).ok();
    ::_exit(ok ? 0 : 1);
  }
  // Let the appender open the old file and wait for the lock on it.
  for (int i = 0; i < 20000 && !process_has_open(child, path()); ++i) ::usleep(100);
  const auto st = rewrite_verify_file(lock, [&](int, ReplacementFile& out) {
    return out.write(kept);
  });
  ASSERT_TRUE(st.ok());
  lock.release();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(path()), kept + late);
}

TEST(VerifyAppendRace, SixteenProcessesAppendingAtOnceLeaveOnlyWholeLines) {
  constexpr int kProcs = 16, kEach = 1000;
  // Every append is synced: in memory, so that the locks are what is tried.
  const TempDir dir(testing::memory_temp_base());
  auto path = [&dir] { return dir.file("verify.fon"); };
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      YieldClock yc;
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        char phone[16];
        std::snprintf(phone, sizeof phone, "%03d-555-%04d", p, i);
        const std::string line =
            make_verify_entry(phone, "NODE " + std::to_string(p), yc.local_now()).line();
        if (!append_verify_entry(path(), line, yc, 10'000'000).ok()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string all = read_bytes(path());
  ASSERT_EQ(all.size(), std::size_t{kProcs} * kEach * kVerifyLineSize);
  std::vector<int> next(kProcs, 0);
  for (std::size_t off = 0; off < all.size(); off += kVerifyLineSize) {
    const std::string_view line(all.data() + off, kVerifyLineSize);
    ASSERT_TRUE(is_well_formed_verify_line(line)) << "at offset " << off;
    const int p = std::stoi(std::string(line.substr(0, 3)));
    const int i = std::stoi(std::string(line.substr(8, 4)));
    ASSERT_LT(p, kProcs);
    EXPECT_EQ(i, next[p]) << "node " << p << " lines out of order";
    next[p] = i + 1;
  }
  for (int p = 0; p < kProcs; ++p) EXPECT_EQ(next[p], kEach);
}

// ---- Rewrite and backup ------------------------------------------------------

class VerifyRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 30; ++i) original_ += fon_line("813-555-00" + std::to_string(10 + i), "U");
    write_bytes(path(), original_);
  }
  std::string path() const { return dir_.file("VERIFY.FON"); }
  TempDir dir_;
  ManualClock clock_{at(1992, 3, 2, 7, 0, 0)};
  std::string original_;
};

// Copies every other line, in pieces, so that the new file takes several writes.
WriteStatus keep_even_lines(int fd, ReplacementFile& out) {
  uint64_t kept = 0;
  WriteStatus result;
  const auto st = scan_verify_fd(fd, [&](std::string_view line, uint64_t n, uint64_t) {
    if (n % 2 == 0) {
      result = out.write(line);
      ++kept;
    }
    return result.ok();
  });
  if (!st.ok()) return {WriteError::kRead, st.err_no};
  return result;
}

TEST_F(VerifyRewriteTest, ReplacesTheFileKeepingItsNameAndLeavesNoTemporary) {
  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
  ASSERT_TRUE(rewrite_verify_file(lock, keep_even_lines, {}, 200).ok());
  std::string expected;
  for (std::size_t i = 1; i < 30; i += 2) expected += original_.substr(i * 78, 78);
  EXPECT_EQ(read_bytes(path()), expected);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"VERIFY.FON"});
}

// The door appends as the BBS's user while the sysop may run the purge as
// another (root): the new file must stay writable for the door, so it keeps
// the old one's permission bits and, where the system allows it, its owner
// and group.
TEST_F(VerifyRewriteTest, TheNewFileKeepsTheOldOnesModeAndOwner) {
  ASSERT_EQ(::chmod(path().c_str(), 0664), 0);
  // Only root can give a file away; others check that owner and group stay theirs.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path().c_str(), 4321, 4322), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(path().c_str(), &before), 0);
  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
  ASSERT_TRUE(rewrite_verify_file(lock, keep_even_lines, {}, 200).ok());
  struct stat after {};
  ASSERT_EQ(::stat(path().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// Nodes that share one database through a symbolic link: the rewrite
// replaces the file the link points to, so the link and every other path to
// the file see the new contents; the link itself stays a link.
TEST_F(VerifyRewriteTest, ALinkedDatabaseIsRewrittenWhereItLies) {
  const std::string shared = dir_.file("SHARED.FON");
  ASSERT_EQ(::rename(path().c_str(), shared.c_str()), 0);
  ASSERT_EQ(::symlink("SHARED.FON", path().c_str()), 0);
  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
  ASSERT_TRUE(rewrite_verify_file(lock, keep_even_lines, {}, 200).ok());
  lock.release();
  std::string expected;
  for (std::size_t i = 1; i < 30; i += 2) expected += original_.substr(i * 78, 78);
  struct stat link {};
  ASSERT_EQ(::lstat(path().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(read_bytes(shared), expected);
  EXPECT_EQ(read_bytes(path()), expected);
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"SHARED.FON", "VERIFY.FON"}));
  // An append through the link after the rewrite lands in the shared file.
  const std::string line = fon_line("813-555-0099", "NEW");
  ASSERT_TRUE(append_verify_entry(path(), line, clock_).ok());
  EXPECT_EQ(read_bytes(shared), expected + line);
}

TEST_F(VerifyRewriteTest, AnyFailureLeavesTheOldFileByteForByte) {
  struct Case {
    const char* name;
    WriteFaults faults;
    WriteError error;
  };
  std::vector<Case> cases;
  for (int k = 1; k <= 5; ++k) {
    for (bool part : {false, true}) {
      WriteFaults f;
      f.fail_write_at = k;
      f.short_write = part;
      cases.push_back({"write", f, WriteError::kWrite});
    }
  }
  WriteFaults sync_fault;
  sync_fault.fail_sync = true;
  cases.push_back({"sync", sync_fault, WriteError::kSync});
  WriteFaults rename_fault;
  rename_fault.fail_rename = true;
  cases.push_back({"rename", rename_fault, WriteError::kRename});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.faults.fail_write_at));
    VerifyLock lock;
    ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
    // 200-byte pieces: the 15 kept lines take six writes.
    const auto st = rewrite_verify_file(lock, keep_even_lines, c.faults, 200);
    EXPECT_EQ(st.error, c.error);
    EXPECT_EQ(read_bytes(path()), original_);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"VERIFY.FON"});
  }
}

// The kernel's copy appends exactly the bytes asked for, after what was
// written before it, over more than one piece of the write() path's size.
TEST_F(VerifyRewriteTest, KernelCopyAppendsExactlyTheBytesAskedFor) {
  std::string big;
  for (int i = 0; big.size() < (600u << 10); ++i) big += fon_line("813-555-0001", "U" + std::to_string(i));
  const std::string source = dir_.file("SOURCE");
  write_bytes(source, big);
  const int from = ::open(source.c_str(), O_RDONLY);
  ASSERT_GE(from, 0);
  struct Case {
    const char* name;
    std::string before;  // written through write() first
    uint64_t size;
  } cases[] = {{"whole file", "", big.size()},
               {"after other bytes", "HEAD", big.size()},
               {"a part", "", big.size() - 1000},
               {"nothing", "X", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.file("COPY");
    ReplacementFile out;
    ASSERT_TRUE(out.create(target).ok());
    if (!c.before.empty()) {
      ASSERT_TRUE(out.write(c.before).ok());
    }
    ASSERT_TRUE(out.copy_from(from, c.size).ok());
    ASSERT_TRUE(out.commit().ok());
    EXPECT_TRUE(read_bytes(target) == c.before + big.substr(0, c.size));
    EXPECT_EQ(out.bytes_written(), c.before.size() + c.size);
  }
  ::close(from);
}

TEST_F(VerifyRewriteTest, BackupIsAVerifiedCopyAndAFailedOneKeepsTheOldBackup) {
  const std::string backup = dir_.file("VERIFY.FBK");
  write_bytes(backup, "old backup");
  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
  WriteFaults faults;
  faults.fail_write_at = 1;
  EXPECT_EQ(backup_verify_file(lock, backup, nullptr, faults).error, WriteError::kWrite);
  EXPECT_EQ(read_bytes(backup), "old backup");
  // A copy that comes out different is caught by the check.
  faults = WriteFaults{};
  faults.corrupt_copy = true;
  EXPECT_EQ(backup_verify_file(lock, backup, nullptr, faults).error, WriteError::kVerify);
  EXPECT_EQ(read_bytes(backup), "old backup");
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"VERIFY.FBK", "VERIFY.FON"}));
  uint64_t size = 0;
  ASSERT_TRUE(backup_verify_file(lock, backup, &size).ok());
  EXPECT_EQ(size, original_.size());
  EXPECT_EQ(read_bytes(backup), original_);
  EXPECT_EQ(read_bytes(path()), original_);
}

// A writer killed while its new file or backup was being written (SIGKILL:
// no clean-up runs) leaves the work file; a later writer under the lock
// removes such files, older than its own start, and nothing else: not a
// file of a newer run, not one named otherwise, not a directory, and it
// looks beside the file a link points to.
TEST_F(VerifyRewriteTest, LeftoversOfAKilledWriterAreRemovedByALaterOne) {
  const std::string backup = dir_.file("VERIFY.FBK");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ManualClock c{at(1992, 3, 2, 7, 0, 0)};
    VerifyLock lock;
    if (!lock.acquire(path(), c, false).ok()) ::_exit(2);
    ReplacementFile fbk;
    if (!fbk.create(backup).ok() || !fbk.write("half a backup").ok() || !fbk.sync().ok())
      ::_exit(3);
    (void)rewrite_verify_file(lock, [](int, ReplacementFile& out) -> WriteStatus {
      (void)out.write("half a new file");
      (void)out.sync();
      ::_exit(0);  // killed here: no destructor removes anything
    });
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> left = dir_.entries();
  ASSERT_EQ(left.size(), 3u);  // VERIFY.FBK.kestro-tmp.*, VERIFY.FON, VERIFY.FON.kestro-tmp.*
  EXPECT_EQ(read_bytes(path()), original_);

  // Beside them: a sysop's own copy, a work file of a run newer than the
  // cleaner (changed after it started), a name of the wrong length, a directory.
  write_bytes(dir_.file("VERIFY.FON.backup"), "mine");
  write_bytes(dir_.file("VERIFY.FON.kestro-tmp.NEWER1"), "newer");
  write_bytes(dir_.file("VERIFY.FON.kestro-tmp.AB"), "odd");
  ASSERT_EQ(::mkdir(dir_.file("VERIFY.FON.kestro-tmp.DIR123").c_str(), 0755), 0);
  struct timespec started {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &started), 0);
  const struct timespec later[2] = {{started.tv_sec + 60, 0}, {started.tv_sec + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file("VERIFY.FON.kestro-tmp.NEWER1").c_str(), later, 0), 0);

  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path(), clock_, false).ok());
  std::vector<std::string> removed;
  EXPECT_EQ(remove_stale_replacements(path(), started, &removed), 1u);
  EXPECT_EQ(remove_stale_replacements(backup, started, &removed), 1u);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].rfind(dir_.file("VERIFY.FON.kestro-tmp."), 0), 0u);
  EXPECT_EQ(removed[1].rfind(dir_.file("VERIFY.FBK.kestro-tmp."), 0), 0u);
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"VERIFY.FON", "VERIFY.FON.backup", "VERIFY.FON.kestro-tmp.AB",
                                      "VERIFY.FON.kestro-tmp.DIR123",
                                      "VERIFY.FON.kestro-tmp.NEWER1"}));
  EXPECT_EQ(read_bytes(path()), original_);

  // Through a link: the work files lie beside the shared file.
  TempDir shared_dir;
  const std::string shared = shared_dir.file("SHARED.FON");
  write_bytes(shared, original_);
  write_bytes(shared_dir.file("SHARED.FON.kestro-tmp.x1Y2z3"), "left");
  lock.release();
  ASSERT_EQ(::unlink(path().c_str()), 0);
  ASSERT_EQ(::symlink(shared.c_str(), path().c_str()), 0);
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &started), 0);
  EXPECT_EQ(remove_stale_replacements(path(), started), 1u);
  EXPECT_FALSE(std::filesystem::exists(shared_dir.file("SHARED.FON.kestro-tmp.x1Y2z3")));
}

TEST_F(VerifyRewriteTest, RewriterOfAMissingFileReportsOpenAndCreatesNothing) {
  VerifyLock lock;
  const auto st = lock.acquire(dir_.file("NONE.FON"), clock_, false);
  EXPECT_EQ(st.error, WriteError::kOpen);
  EXPECT_EQ(st.err_no, ENOENT);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("NONE.FON")));
}

}  // namespace
}  // namespace kestro
