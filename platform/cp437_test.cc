// CP437 glyphs and UTF-8.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kestro {
namespace {

TEST(Cp437Test, KnownGlyphs) {
  // From the code page's published chart.
  const std::pair<uint8_t, char32_t> cases[] = {
      {0x00, U' '},     {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x0F, U'\u263C'},
      {0x18, U'\u2191'}, {0x19, U'\u2193'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x41, U'A'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'},
      {0xBA, U'\u2551'}, {0xBB, U'\u2557'}, {0xBF, U'\u2510'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xCD, U'\u2550'}, {0xDA, U'\u250C'}, {0xD6, U'\u2553'}, {0xDB, U'\u2588'}, {0xDC, U'\u2584'},
      {0xDD, U'\u258C'}, {0xDE, U'\u2590'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xF9, U'\u2219'},
      {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (auto [byte, cp] : cases) {
    // The cast makes a failure print the byte as a number; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(cp437_to_unicode(byte), cp);
  }
}

TEST(Cp437Test, EveryByteAboveTheControlsRoundTrips) {
  std::set<char32_t> seen;
  // Starts at 1 because byte 0x00 shows as a blank, the same code point as 0x20, and would count
  // as a duplicate.
  for (int b = 0x01; b < 256; ++b) {
    char32_t cp = cp437_to_unicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(cp).second) << "duplicate glyph for " << b;
    // Below 0x20 the two directions differ on purpose: byte 0x01 shows as U+263A, but the way back
    // to 0x01 is promised for the control character U+0001. Only bytes from 0x20 up are therefore
    // required to return from their glyph.
    if (b >= 0x20) {
      EXPECT_EQ(unicode_to_cp437(cp), b) << b;
    }
  }
  EXPECT_FALSE(unicode_to_cp437(U'\u20AC'));  // no euro sign on the PC
  EXPECT_EQ(unicode_to_cp437(U'\r'), 0x0D);    // typed controls stay themselves
}

TEST(Cp437Test, Utf8Encoding) {
  EXPECT_EQ(cp437_to_utf8("A\xC9\xCD\xBB"), "A\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
  std::string s;
  append_utf8(s, U'\u00E9');
  append_utf8(s, U'\U0001F600');
  append_utf8(s, 0xD800);  // a surrogate is not a character
  EXPECT_EQ(s, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Cp437Test, Utf8Decoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string want;
  };
  // The literal for "broken by ascii" is split because \xC3a would be read as one hex escape. The
  // overlong pair C0 80 must give a single U+FFFD, not one for each byte.
  const Case cases[] = {
      {"ascii", "ab", U"ab"},
      {"two bytes", "\xC3\xA9", U"\u00E9"},
      {"three bytes", "\xE2\x95\x94", U"\u2554"},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"broken by ascii", "\xC3" "a", U"\uFFFDa"},
      {"stray continuation", "\x80z", U"\uFFFDz"},
      {"overlong", "\xC0\x80", U"\uFFFD"},
      {"bad lead", "\xFF", U"\uFFFD"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Utf8Decoder d;
    std::u32string out;
    for (char c : tc.bytes) d.feed(static_cast<uint8_t>(c), out);
    EXPECT_EQ(out, tc.want);
    // Each input ends on a finished or rejected sequence, so the decoder must not still be waiting
    // for continuation bytes.
    EXPECT_FALSE(d.pending());
  }
}

}  // namespace
}  // namespace kestro
