// The flat index against a plain map over many names, and the packed kept
// lines rebuilt byte for byte for every line shape; then a whole purge
// against a plain model of the rule on a board of odd lines.
#include "purge/user_index.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/verify_fon.h"
#include "formats/verify_lock.h"
#include "purge/purge.h"
#include "purge/test_support.h"

namespace kestro {
namespace {

using purge_testing::fon_line;
using purge_testing::read_bytes;
using purge_testing::TempDir;
using purge_testing::user_record;
using purge_testing::write_bytes;

// Each name goes to the index and to a map, and a vector keeps the new ones in order of arrival. A
// name's position in that vector is the slot the index must give it, still so after all later
// names are in.
TEST(UserIndex, ManyNamesGrowTheTableAndEachIsFoundAtItsSlot) {
  UserIndex index;
  std::mt19937 rng(3);
  std::map<std::string, int64_t> model;
  std::vector<std::string> order;
  for (int i = 0; i < 60000; ++i) {
    // Names of every length up to 25, bytes of every value, many alike.
    std::string name(1 + rng() % 25, 'A');
    // About one byte in four may take any value and the rest are A, B or C, so short names repeat
    // often and add() meets many duplicates.
    for (char& c : name) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'A' + rng() % 3);
    // The model must hold names in the form the index gives back. Trimming may leave nothing, and
    // add() must then return false and use up no slot.
    name = std::string(trim_name_blanks(name));
    const bool fresh = !name.empty() && model.find(name) == model.end();
    EXPECT_EQ(index.add(name), fresh);
    if (fresh) {
      model[name] = static_cast<int64_t>(order.size());
      order.push_back(name);
    }
  }
  // Fatal on a mismatch, since the loop below asks the index for every slot up to order.size().
  ASSERT_EQ(index.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(index.name(i), order[i]);
    ASSERT_EQ(index.find(order[i] + "  \t"), static_cast<int64_t>(i));
  }
  EXPECT_EQ(index.find("NOT THERE AT ALL"), -1);
  EXPECT_EQ(index.find_trimmed(""), -1);
  // Reserved ahead, as the user file's size allows, the index holds a name
  // in a few dozen bytes: no string or node of its own.
  UserIndex sized;
  sized.reserve(order.size());
  for (const std::string& n : order) ASSERT_TRUE(sized.add(n));
  EXPECT_LT(sized.memory_bytes(), order.size() * 64);
  EXPECT_EQ(sized.find(order.back()), static_cast<int64_t>(order.size() - 1));
}

TEST(KeptLines, EveryShapeIsWrittenAsItsLineEndingInCrLf) {
  const std::string name = "JOHN Q PUBLIC";
  const std::string good = fon_line("813-555-0123", name, "Tue Dec 31 23:59:58 1991");
  // Overwrites in place without changing the length, so the columns after the change stay where
  // they were and the line is still 78 bytes.
  auto with = [&](std::size_t at, std::string_view text) {
    std::string s = good;
    s.replace(at, text.size(), text);
    return s;
  };
  struct Case {
    const char* what;
    std::string line;
    std::string written;
  };
  // The stamp starts at 52 and is 24 characters long, so the text ends at 76 and CR LF makes it
  // 78.
  const std::string body = good.substr(0, 76);
  const std::vector<Case> cases = {
      {"the door's line", good, good},
      {"a 25-character name", fon_line("000-000-0000", "ABCDEFGHIJKLMNOPQRSTUVWXY"),
       fon_line("000-000-0000", "ABCDEFGHIJKLMNOPQRSTUVWXY")},
      {"digits at their ends", with(0, "999-999-9999"), with(0, "999-999-9999")},
      {"stamp of another year and day", with(52, "Sun Jan 01 00:00:00 2038"),
       with(52, "Sun Jan 01 00:00:00 2038")},
      {"odd but digit fields", with(52, "Sat Feb 99 99:99:99 0000"),
       with(52, "Sat Feb 99 99:99:99 0000")},
      {"an unknown day name", with(52, "Xyz"), with(52, "Xyz")},
      {"a lower-case month", with(56, "dec"), with(56, "dec")},
      {"a letter in the number", with(5, "O"), with(5, "O")},
      {"slashes for hyphens", with(3, "/"), with(3, "/")},
      {"a tab among the blanks", with(30, "\t"), with(30, "\t")},
      {"something after the name", with(36, "X"), with(36, "X")},
      {"another stamp word", with(40, "verified"), with(40, "verified")},
      {"LF alone", body + "\n", body + "\r\n"},
      {"no line feed", body, body + "\r\n"},
      {"CR alone at the end", body + "\r", body + "\r\n"},
      {"a long line", body + std::string(300, 'Z') + "\r\n", body + std::string(300, 'Z') + "\r\n"},
      {"a short line", "813-555-0123 " + name + "\n", "813-555-0123 " + name + "\r\n"},
  };
  // One slot more than there are lines: the last is never kept, and has() must still be false for
  // it after the others are filled.
  KeptLines kept(cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(kept.has(i));
    const std::string_view field_name = verify_line_name(cases[i].line);
    kept.keep(i, cases[i].line, field_name);
    EXPECT_TRUE(kept.has(i));
  }
  EXPECT_FALSE(kept.has(cases.size()));
  // A second pass, so that each line is rebuilt only after all the others were kept and any
  // overwriting between slots would show.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    char buf[78];
    // The name is handed in again for the rebuild. The long line comes to 76 + 300 + 2 = 378
    // bytes, so its result cannot lie in the 78-byte buffer.
    EXPECT_EQ(kept.line(i, verify_line_name(cases[i].line), buf), cases[i].written);
  }
}

// The rule as plainly as it can be written: each user's first line whose
// name field is his name, in user order, ending in CR LF; a line shorter
// than 78 bytes so ended counts only while he has no longer one.
std::string model_purge(const std::vector<std::string>& users, const std::vector<std::string>& lines) {
  std::map<std::string, std::string> first;
  for (const std::string& l : lines) {
    const std::string name(verify_line_name(l));
    if (name.empty()) continue;
    // A held line of 78 bytes or more is final. Past this point a name that has a line has a short
    // one.
    if (first.count(name) != 0 && first[name].size() >= 78) continue;
    std::string kept = l;
    if (kept.size() < 2 || kept.substr(kept.size() - 2) != "\r\n") {
      // A 76-byte text with LF alone loses the LF and gains CR LF: 78 bytes, so it counts as a
      // full line.
      if (!kept.empty() && kept.back() == '\n') kept.pop_back();
      if (!kept.empty() && kept.back() == '\r') kept.pop_back();
      kept += "\r\n";
    }
    // One short line never replaces another; only a line of full length does.
    if (first.count(name) != 0 && kept.size() < 78) continue;
    first[name] = kept;
  }
  std::string out;
  std::map<std::string, bool> done;
  for (const std::string& u : users) {
    const std::string name(trim_name_blanks(u));
    // The user list may repeat a name, and his line must come out once, at his first place.
    if (name.empty() || done[name]) continue;
    done[name] = true;
    if (first.count(name) != 0) out += first[name];
  }
  return out;
}

TEST(PurgeLines, AWholeBoardOfOddLinesComesOutAsThePlainRuleSays) {
  std::mt19937 rng(11);
  std::vector<std::string> users;
  for (int i = 0; i < 3000; ++i) users.push_back("USER " + std::to_string(rng() % 4000));
  users.push_back("");
  users.push_back("ABCDEFGHIJKLMNOPQRSTUVWXY");
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "%03u-%03u-%04u", static_cast<unsigned>(rng() % 1000),
                  static_cast<unsigned>(rng() % 1000), static_cast<unsigned>(rng() % 10000));
    // Users are numbered below 4000 and lines below 8000, so about half of these lines belong to
    // nobody and must be dropped.
    const std::string name = rng() % 50 == 0 ? "ABCDEFGHIJKLMNOPQRSTUVWXY"
                                             : "USER " + std::to_string(rng() % 8000);
    std::string l = fon_line(phone, name);
    switch (rng() % 12) {
      case 0: l = l.substr(0, 76) + "\n"; break;
      case 1: l.replace(52, 3, "Fri"); break;
      case 2: l.replace(20 + rng() % 10, 1, "\t"); break;
      // Cut to 20 bytes, the line is 22 with CR LF, which brings the short-line rule into play.
      case 3: l = l.substr(0, 20) + "\n"; break;
      case 4: l.replace(1, 1, "x"); break;
      default: break;
    }
    lines.push_back(l);
  }
  TempDir dir;
  const std::string path = dir.file("VERIFY.FON");
  std::string file;
  for (const std::string& l : lines) file += l;
  std::string users_file;
  for (const std::string& u : users) users_file += user_record(u);
  for (const bool last_unterminated : {false, true}) {
    SCOPED_TRACE(last_unterminated);
    std::vector<std::string> all = lines;
    std::string bytes = file;
    if (last_unterminated) {
      // 70 bytes and no line ending: 72 once ended, so it counts only if USER 3999 has no earlier
      // line. It must stay last, as anything after it would run on into the same line.
      all.push_back(fon_line("111-111-1111", "USER 3999").substr(0, 70));
      bytes += all.back();
    }
    // Written afresh in each round, because the purge of the round before has changed the file.
    write_bytes(path, bytes);
    write_bytes(dir.file("USERS"), users_file);
    UserFile uf;
    ASSERT_TRUE(uf.open(dir.file("USERS")).ok());
    UserIndex index;
    ASSERT_TRUE(uf.read_names(index).ok());
    ManualClock clock{DateTime{}};
    VerifyLock lock;
    ASSERT_TRUE(lock.acquire(path, clock, false).ok());
    ASSERT_TRUE(purge_verify_lines(lock, index).ok());
    // The model works from the raw user list, not from the index, so a name lost or misplaced
    // while reading USERS shows here too.
    EXPECT_EQ(read_bytes(path), model_purge(users, all));
  }
}

}  // namespace
}  // namespace kestro
