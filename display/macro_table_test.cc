// find_macro: every table word at its index, colour codes, and the texts
// that are no macro.
#include "display/macro_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestro::macdsp {
namespace {

// Checks the table and the scanner against each other, then the scanner alone on short texts. The
// first test takes each index's word from macro_word, wraps it in "@" and expects find_macro to
// return the same index and the exact span. The others cover colour codes, near misses and where
// the scan resumes.
TEST(MacroTable, EveryWordIsFoundAtItsIndex) {
  std::set<std::string> words;
  for (int index = 1; index <= kMacroCount; ++index) {
    if (index == kColourCode) {
      EXPECT_EQ(macro_word(index), "");
      continue;
    }
    const std::string word(macro_word(index));
    SCOPED_TRACE(index);
    // Fatal, because word[0] is read below.
    ASSERT_FALSE(word.empty());
    // insert reports false for a word already in the set, which catches two indices sharing one
    // word.
    EXPECT_TRUE(words.insert(word).second) << word << " twice";
    const char first = word[0];
    EXPECT_TRUE(first >= 'A' && first <= 'W' && first != 'G' && first != 'J' && first != 'R' &&
                first != 'V')
        << word;
    // Three characters stand before the "@", hence start 3; for USER the end is 3 + 4 + 2 = 9.
    const std::string text = "ab @" + word + "@ cd";
    const MacroMatch m = find_macro(text);
    EXPECT_EQ(m.index, index) << word;
    EXPECT_EQ(m.start, 3u);
    EXPECT_EQ(m.end, 3u + word.size() + 2);
  }
  // The 76 indices less the colour code.
  EXPECT_EQ(words.size(), 75u);
  // A few spelled out against the table, so a shifted index shows.
  EXPECT_EQ(macro_word(1), "AUTOMORE");
  EXPECT_EQ(macro_word(24), "FIRSTU");
  EXPECT_EQ(macro_word(25), "FIRST");
  EXPECT_EQ(macro_word(45), "OFFHOURS");
  EXPECT_EQ(macro_word(67), "WHO");
  // The first index after the colour code, so the gap at 68 is checked from both sides.
  EXPECT_EQ(macro_word(69), "BYTESDEP");
  EXPECT_EQ(macro_word(76), "TBYTESWD");
}

TEST(MacroTable, ColourCodes) {
  struct Case {
    const char* text;
    int index;
    uint8_t colour;
    size_t start, end;
  };
  const Case cases[] = {
      {"@X1E", kColourCode, 0x1E, 0, 4},
      {"x@X0Fy", kColourCode, 0x0F, 1, 5},
      {"@X00", kColourCode, 0x00, 0, 4},
      {"@XFF@", kColourCode, 0xFF, 0, 4},
      {"@X1e", kNoMacro, 0, 0, 0},   // lower-case digit
      {"@XG1", kNoMacro, 0, 0, 0},
      {"@X1", kNoMacro, 0, 0, 0},    // one digit at the end
      {"@X@X07", kColourCode, 0x07, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MacroMatch m = find_macro(c.text);
    EXPECT_EQ(m.index, c.index);
    // The colour and positions in the kNoMacro rows are not compared.
    if (c.index != kNoMacro) {
      EXPECT_EQ(m.colour, c.colour);
      EXPECT_EQ(m.start, c.start);
      EXPECT_EQ(m.end, c.end);
    }
  }
}

TEST(MacroTable, TextsThatAreNoMacro) {
  // Near misses: a table word that runs on, a missing closing "@", lower case, first letters
  // without words, a blank inside a word.
  for (const char* text : {"@FIRSTNAME@", "@BEEP", "@", "a @ b", "@@BEEP@", "@user@",
                           "@GRAPH@", "@JOIN@", "@ROOM@", "@VER@", "@YES@", "@ZONE@",
                           "@1@", "user@example.com", "@CL S@", "50%"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(find_macro(text).index, kNoMacro);
  }
}

TEST(MacroTable, ScanResumesAfterWhatIsNoMacro) {
  // The first "@" opens nothing; the word after it is found.
  const MacroMatch m = find_macro("@FIRSTNAME@USER@");
  EXPECT_EQ(m.index, kUser);
  // The "@" that closes FIRSTNAME, at 1 + 9, also opens USER.
  EXPECT_EQ(m.start, 10u);
  // FIRST and FIRSTU: the closing "@" decides.
  EXPECT_EQ(find_macro("@FIRST@").index, kFirst);
  EXPECT_EQ(find_macro("@FIRSTU@").index, kFirstU);
  EXPECT_EQ(find_macro("abc", 0).index, kNoMacro);
  // Starting at 1 misses USER's opening "@"; its closing one at 5 is followed by a blank, so the
  // scan goes on at 7, where CITY opens.
  EXPECT_EQ(find_macro("@USER@ @CITY@", 1).index, kCity);
}

}  // namespace
}  // namespace kestro::macdsp
