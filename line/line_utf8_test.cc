// CP437 <-> UTF-8 on the caller's line.
#include "line/line_utf8.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "line/scripted_line.h"

namespace kestro {
namespace {

TEST(Utf8Line, TextGoesOutAsUtf8AndControlBytesAsTheyAre) {
  struct Case {
    std::string cp437, utf8;
  } cases[] = {
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},               // a box's top
      {"\x1b[1;37mHi\r\n\a\b\x0c", "\x1b[1;37mHi\r\n\a\b\x0c"},  // escapes, controls
      {"\x82t\xE9", "\u00e9t\u0398"},
      {"\xFF\xB0", "\u00a0\u2591"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Line::encode(c.cp437), c.utf8);
  }
}

TEST(Utf8Line, InputComesBackAsCp437) {
  struct Case {
    std::string utf8, cp437;
  } cases[] = {
      {"hello\r", "hello\r"},
      {"\u00e9\u2554", "\x82\xC9"},
      {"\x1b[A", "\x1b[A"},                     // an arrow key stays a sequence
      {"\u263a\u2642\u203c", "???"},             // glyphs of 01h, 0Bh, 13h: never Ctrl-K or XOFF
      {"\u20ac", "?"},                           // not in the code page
      {"\xC3(", "?("},                           // a broken sequence
      {"\xFF", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Line::decode(c.utf8), c.cp437) << c.utf8;
  }
}

TEST(Utf8Line, OnTheLineACharacterCutBetweenReadsIsOneCharacter) {
  ManualClock clock{DateTime{.year = 1992, .month = 4, .day = 1, .hour = 17}};
  auto scripted = std::make_unique<ScriptedLine>(clock);
  ScriptedLine& raw = *scripted;
  Utf8Line line(std::move(scripted));
  raw.feed("\xE2\x95");  // the first two bytes of U+2554
  uint8_t buf[8];
  EXPECT_EQ(line.read_some(buf, sizeof buf).status, IoStatus::would_block);
  raw.feed("\x94!");
  const IoResult r = line.read_some(buf, sizeof buf);
  ASSERT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "\xC9!");

  // Out: a write the real line takes only in part keeps the rest for later,
  // and counts as pending until it is gone.
  raw.set_write_limit(0);
  const std::string text = "\xC9\xCD";
  const IoResult w = line.write_some(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(w.count, 2u);
  EXPECT_EQ(line.output_pending(), 6u);
  EXPECT_EQ(line.write_some(w.count ? reinterpret_cast<const uint8_t*>("x") : nullptr, 1).status,
            IoStatus::would_block);
  raw.set_write_limit(100);
  EXPECT_EQ(line.write_some(nullptr, 0).status, IoStatus::ok);
  EXPECT_EQ(raw.written(), "\u2554\u2550");
  EXPECT_EQ(line.output_pending(), 0u);
  line.set_dtr(false);
  EXPECT_FALSE(raw.dtr());
}

// A terminal at the other end of a line: it keeps its cursor column and
// answers each position request, counting a UTF-8 character or every byte
// as a column.
struct FakeTerminal {
  bool utf8 = true;
  bool answers = true;
  int64_t delay_ms = 0;        // the first answer comes this long after the request
  std::string before_answer;   // typed just before each answer
  bool split = false;          // each answer comes in two reads
  int row = 5, column = 1, answered = 0;
  std::string pending;

  void attach(ScriptedLine& line, Clock& clock) {
    line.set_responder([this, &clock](ScriptedLine& l, std::string_view bytes) {
      pending.append(bytes);
      size_t at;
      while ((at = pending.find("\x1b[6n")) != std::string::npos) {
        for (size_t i = 0; i < at; ++i) {
          const uint8_t b = static_cast<uint8_t>(pending[i]);
          if (b >= 0x20 && (!utf8 || (b & 0xC0) != 0x80)) ++column;
        }
        pending.erase(0, at + 4);
        if (!answers) continue;
        const std::string report =
            "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
        const int64_t t = clock.monotonic_ms() + delay_ms + 40 * answered++;
        l.feed_at(t, before_answer);
        if (split) {
          l.feed_at(t, report.substr(0, 3));
          l.feed_at(t + 20, report.substr(3));
        } else {
          l.feed_at(t, report);
        }
      }
    });
  }
};

TEST(Utf8Probe, TheTerminalsAnswerChoosesTheCodePage) {
  using Answer = Utf8Probe::Answer;
  struct Case {
    const char* name;
    bool utf8, answers;
    int64_t delay_ms;
    std::string before_answer;
    bool split;
    Answer answer;
    std::string typed;
  };
  const Case cases[] = {
      {"a UTF-8 terminal", true, true, 0, "", false, Answer::utf8, ""},
      {"a CP437 terminal", false, true, 0, "", false, Answer::cp437, ""},
      {"answers cut between reads", true, true, 0, "", true, Answer::utf8, ""},
      {"keys typed meanwhile are kept", true, true, 0, "y\r", false, Answer::utf8, "y\ry\r"},
      {"an arrow typed meanwhile is kept", false, true, 0, "\x1b[A", false, Answer::cp437,
       "\x1b[A\x1b[A"},
      {"a terminal that does not answer", true, false, 0, "", false, Answer::none, ""},
      {"an answer after the second", true, true, 1500, "", false, Answer::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock{DateTime{.year = 1992, .month = 4, .day = 1, .hour = 17}};
    ScriptedLine line(clock);
    FakeTerminal terminal;
    terminal.utf8 = c.utf8;
    terminal.answers = c.answers;
    terminal.delay_ms = c.delay_ms;
    terminal.before_answer = c.before_answer;
    terminal.split = c.split;
    terminal.attach(line, clock);
    const int64_t t0 = clock.monotonic_ms();
    const Utf8Probe p = probe_utf8_terminal(line, clock);
    EXPECT_EQ(p.answer, c.answer);
    EXPECT_EQ(p.typed, c.typed);
    // A second at most; an answering terminal is not waited on further.
    const int64_t waited = clock.monotonic_ms() - t0;
    EXPECT_LE(waited, kUtf8ProbeWaitMs + 20);
    if (c.answer != Answer::none) {
      EXPECT_LT(waited, 200);
    }
    // The probe's character is erased: back to where it went, line cleared;
    // blanks over it when the terminal said nothing.
    const std::string w = line.written();
    ASSERT_EQ(w.substr(0, 10), "\x1b[6n\xC3\xA9\x1b[6n");
    EXPECT_EQ(w.substr(10), c.answer == Answer::none ? "\r            \r" : "\x1b[5;1H\x1b[K");
  }
}
}  // namespace
}  // namespace kestro
