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

}  // namespace
}  // namespace kestro
