// The modem result words: what a run of received bytes, cut into reads at
// any point, means; the bound on a line of noise; NULs.
#include "door/result_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro {
namespace {

// Feeds `reads` one after another and collects every word found, each read
// taken whole (a word in the middle of a read does not stop the rest).
std::vector<ModemWord> words_of(ResultWords& w, const std::vector<std::string>& reads) {
  std::vector<ModemWord> out;
  for (const std::string& r : reads) {
    std::string_view rest = r;
    while (!rest.empty()) {
      const ResultWords::FeedResult f = w.feed(rest);
      if (f.word != ModemWord::none) out.push_back(f.word);
      rest.remove_prefix(f.used);
    }
  }
  return out;
}

std::string names(const std::vector<ModemWord>& ws) {
  std::string s;
  for (ModemWord w : ws) {
    if (!s.empty()) s += ",";
    s += to_string(w);
  }
  return s;
}

TEST(ResultWords, Table) {
  using std::string;
  const string noise(300, 'x');
  struct Case {
    const char* name;
    std::vector<string> reads;
    const char* expected;  // the words found, in order
  };
  const Case cases[] = {
      {"busy", {"\r\nBUSY\r\n"}, "BUSY"},
      {"no carrier", {"\r\nNO CARRIER\r\n"}, "NO CARRIER"},
      {"no dialtone", {"\r\nNO DIALTONE\r\n"}, "NO DIALTONE"},
      {"ring", {"\r\nRING\r\n"}, "RING"},
      {"connect with speed", {"\r\nCONNECT 2400/ARQ\r\n"}, "CONNECT"},
      {"bare connect", {"\r\nCONNECT\r\n"}, "CONNECT"},
      {"ok is nothing", {"\r\nOK\r\n"}, ""},
      {"echoed dial command is nothing", {"ATX4Q0DT5550123\r\r\nOK\r\n"}, ""},
      {"ringing is call progress", {"\r\nRINGING\r\n"}, ""},
      {"ring with more text is not a ring", {"\r\nRING 2\r\n", "\r\n RING\r\n"}, ""},
      {"lower case is not the modem's", {"\r\nbusy\r\n"}, ""},
      {"word split across reads", {"\r\nBU", "S", "Y\r", "\n"}, "BUSY"},
      {"no carrier split at its blank", {"\r\nNO ", "CARRIER\r\n"}, "NO CARRIER"},
      {"line end in the next read", {"\r\nRING", "\r\n"}, "RING"},
      {"word without its line end waits", {"\r\nBUSY"}, ""},
      {"lone LF ends a line", {"BUSY\n"}, "BUSY"},
      {"NUL inside a word", {string("\r\nBU\0SY\r\n", 9)}, "BUSY"},
      {"NULs before the word", {string("\0\0\0\r\nNO CARRIER\r\n", 17)}, "NO CARRIER"},
      {"NUL does not end a line", {string("\r\nRI\0NG\r\n", 9)}, "RING"},
      {"busy beats no carrier in one line", {"\r\nNO CARRIER BUSY\r\n"}, "BUSY"},
      {"no carrier beats dialtone", {"\r\nDIALTONE NO CARRIER\r\n"}, "NO CARRIER"},
      {"contained word in noise", {"\r\n#$%BUSY&*\r\n"}, "BUSY"},
      {"word after long noise on one line", {"\r\n" + noise + "NO DIALTONE\r\n"}, "NO DIALTONE"},
      {"long noise line is nothing", {"\r\n" + noise + "\r\n"}, ""},
      {"ring after long noise is not exact", {"\r\n" + noise + "RING\r\n"}, ""},
      {"several results in order",
       {"\r\nRING\r\n\r\nRING\r\n", "\r\nNO CARRIER\r\n"},
       "RING,RING,NO CARRIER"},
      {"blank lines between", {"\r\n\r\n\r\n\n\rBUSY\r\n\r\n"}, "BUSY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultWords w;
    EXPECT_EQ(names(words_of(w, c.reads)), c.expected);
  }
}

TEST(ResultWords, StopsAtTheWordAndLeavesTheRest) {
  // After CONNECT the callee's bytes follow; the dialer must be able to
  // leave them for the visit.
  ResultWords w;
  const std::string bytes = "\r\nCONNECT 9600\r\nHello";
  const ResultWords::FeedResult f = w.feed(bytes);
  EXPECT_EQ(f.word, ModemWord::connect);
  EXPECT_EQ(bytes.substr(f.used), "\nHello");
  EXPECT_EQ(w.last_line(), "CONNECT 9600");
}

TEST(ResultWords, LongLineIsCutAndForgottenAtItsEnd) {
  ResultWords w;
  for (int i = 0; i < 10000; ++i) EXPECT_EQ(w.feed(static_cast<uint8_t>('a' + i % 26)), ModemWord::none);
  EXPECT_EQ(w.partial().size(), ResultWords::kLineKeep);
  EXPECT_EQ(w.feed('\r'), ModemWord::none);
  EXPECT_EQ(w.last_line().size(), ResultWords::kLineKeep);
  EXPECT_TRUE(w.partial().empty());
  // The next line starts clean.
  EXPECT_EQ(w.feed(std::string_view("RING\r")).word, ModemWord::ring);
}

TEST(ResultWords, ClearForgetsAHalfReceivedWord) {
  ResultWords w;
  (void)w.feed(std::string_view("\r\nBU"));
  EXPECT_EQ(w.received(), 4u);
  w.clear();
  EXPECT_EQ(w.received(), 0u);
  EXPECT_EQ(w.feed(std::string_view("SY\r\n")).word, ModemWord::none);
  EXPECT_EQ(w.last_line(), "SY");
}

}  // namespace
}  // namespace kestro
