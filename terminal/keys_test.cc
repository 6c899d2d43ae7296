// The key decoder: terminal sequences and stream bytes into PC keys.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestro {
namespace {

using Mode = KeyDecoder::Mode;

// Runs a fresh decoder over the bytes and drains its queue until next() gives nullopt. Unless
// flush_at_end is set, an ESC or half sequence still held at the end yields no key, so it is
// simply missing from the result.
std::vector<PcKey> decode(Mode mode, const std::string& bytes, bool flush_at_end = false) {
  KeyDecoder d(mode);
  d.feed(bytes);
  if (flush_at_end) d.flush();
  std::vector<PcKey> out;
  while (auto k = d.next()) out.push_back(*k);
  return out;
}

// Joins the key_name() of each key with single spaces for failure messages; the space goes in only
// once the string has text, and an empty list gives an empty string.
std::string names(const std::vector<PcKey>& keys) {
  std::string s;
  for (const PcKey& k : keys) s += (s.empty() ? "" : " ") + key_name(k);
  return s;
}

// One table row: the bytes fed in the given mode must give exactly these keys, in this order.
// `bytes` is built from C string literals, so a NUL in a literal would cut the row short.
struct KeyCase {
  const char* name;
  Mode mode;
  std::string bytes;
  std::vector<PcKey> keys;
};

TEST(KeyDecoderTest, Table) {
  const PcKey enter{0x0D, 0x1C};
  const PcKey esc{0x1B, 0x01};
  // Escapes need care here: \x takes as many hex digits as follow, so Alt-1 is written as two
  // adjacent literals to keep the 1 out of the ESC byte. Expected Alt-function codes count up from
  // 68h: Alt-F5 is 68h + 4 = 6Ch.
  const std::vector<KeyCase> cases = {
      {"letters carry their scan code", Mode::kTerminal, "aN", {{'a', 0x1E}, {'N', 0x31}}},
      {"digits", Mode::kTerminal, "10", {{'1', 0x02}, {'0', 0x0B}}},
      {"CR is Enter", Mode::kTerminal, "\r", {enter}},
      {"DEL is Backspace", Mode::kTerminal, "\x7f", {{0x08, 0x0E}}},
      {"BS is Backspace", Mode::kTerminal, "\b", {{0x08, 0x0E}}},
      {"Tab", Mode::kTerminal, "\t", {{0x09, 0x0F}}},
      {"Ctrl-A", Mode::kTerminal, "\x01", {{0x01, 0x1E}}},
      {"CP437 byte passes", Mode::kTerminal, "\x82", {{0x82, 0}}},
      // Function keys in their several dialects.
      {"F1 ss3", Mode::kTerminal, "\x1bOP", {function_key(1)}},
      {"F4 ss3", Mode::kTerminal, "\x1bOS", {function_key(4)}},
      {"F1 rxvt", Mode::kTerminal, "\x1b[11~", {function_key(1)}},
      {"F1 linux console", Mode::kTerminal, "\x1b[[A", {function_key(1)}},
      {"F5 linux console", Mode::kTerminal, "\x1b[[E", {function_key(5)}},
      {"F5", Mode::kTerminal, "\x1b[15~", {{0, 0x3F}}},
      {"F6", Mode::kTerminal, "\x1b[17~", {{0, 0x40}}},
      {"F8", Mode::kTerminal, "\x1b[19~", {{0, 0x42}}},
      {"F9", Mode::kTerminal, "\x1b[20~", {{0, 0x43}}},
      {"F10", Mode::kTerminal, "\x1b[21~", {{0, 0x44}}},
      {"Alt-F1 xterm", Mode::kTerminal, "\x1b[1;3P", {{0, 0x68}}},
      {"Alt-F5 xterm", Mode::kTerminal, "\x1b[15;3~", {{0, 0x6C}}},
      {"Alt-F10 xterm", Mode::kTerminal, "\x1b[21;3~", {{0, 0x71}}},
      {"Meta-F2 counts as Alt", Mode::kTerminal, "\x1b[1;9Q", {{0, 0x69}}},
      {"Shift-F1", Mode::kTerminal, "\x1b[1;2P", {{0, 0x54}}},
      {"Ctrl-F10", Mode::kTerminal, "\x1b[21;5~", {{0, 0x67}}},
      // Alt-letters.
      {"Alt-H", Mode::kTerminal, "\x1bh", {{0, 0x23}}},
      {"Alt-N upper case", Mode::kTerminal, "\x1bN", {{0, 0x31}}},
      {"Alt-X", Mode::kTerminal, "\x1bx", {{0, 0x2D}}},
      {"Alt-1", Mode::kTerminal, "\x1b" "1", {{0, 0x78}}},
      // Cursor block.
      {"arrows", Mode::kTerminal, "\x1b[A\x1b[B\x1b[D\x1b[C", {{0, 0x48}, {0, 0x50}, {0, 0x4B}, {0, 0x4D}}},
      {"arrows in keypad mode", Mode::kTerminal, "\x1bOA\x1bOD", {{0, 0x48}, {0, 0x4B}}},
      {"arrow with a modifier", Mode::kTerminal, "\x1b[1;5A", {{0, 0x48}}},
      {"Home and End", Mode::kTerminal, "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH\x1bOF",
       {{0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x4F}}},
      {"PgUp PgDn Ins Del", Mode::kTerminal, "\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
       {{0, 0x49}, {0, 0x51}, {0, 0x52}, {0, 0x53}}},
      // Junk.
      {"unknown sequence is dropped, the next key survives", Mode::kTerminal, "\x1b[99~a", {{'a', 0x1E}}},
      {"a sequence with an intermediate byte is dropped whole", Mode::kTerminal, "\x1b[2$~b", {{'b', 0x30}}},
      {"too long a sequence is dropped", Mode::kTerminal, "\x1b[" + std::string(40, '1') + "~z",
       {{'z', 0x2C}}},
      {"a control byte inside a sequence stands alone", Mode::kTerminal, "\x1b[1\r", {enter}},
      {"ESC ESC: the first is Esc", Mode::kTerminal, "\x1b\x1bOP", {esc, function_key(1)}},
      {"ESC and a non-letter", Mode::kTerminal, "\x1b!", {esc, {'!', 0x02}}},
      // Stream input: LF is Enter, CR LF is one Enter.
      {"stream LF is Enter", Mode::kStream, "N\nQ\n", {{'N', 0x31}, enter, {'Q', 0x10}, enter}},
      {"stream CR LF is one Enter", Mode::kStream, "N\r\nQ\r\n", {{'N', 0x31}, enter, {'Q', 0x10}, enter}},
      {"stream CR alone is Enter", Mode::kStream, "N\rQ", {{'N', 0x31}, enter, {'Q', 0x10}}},
      {"stream empty lines", Mode::kStream, "\n\n\r\n\r\r", {enter, enter, enter, enter, enter}},
      {"stream LF CR is two", Mode::kStream, "\n\r", {enter, enter}},
      {"stream decodes sequences too", Mode::kStream, "\x1b[21~", {{0, 0x44}}},
      {"terminal LF is Ctrl-J, not Enter", Mode::kTerminal, "\n", {{0x0A, 0x24}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // No flush here, so every expected key must come from feeding alone. In the ESC ESC O P row it
    // is the second ESC that releases the first as a key.
    std::vector<PcKey> got = decode(tc.mode, tc.bytes);
    EXPECT_EQ(got, tc.keys) << "got " << names(got) << ", want " << names(tc.keys);
  }
}

TEST(KeyDecoderTest, ALoneEscWaitsForFlush) {
  KeyDecoder d;
  d.feed(0x1B);
  EXPECT_TRUE(d.pending());
  // The held ESC is not in the queue, so next() has nothing to give until flush() turns it into a
  // key.
  EXPECT_FALSE(d.next());
  d.flush();
  EXPECT_FALSE(d.pending());
  // An empty optional compares unequal to a key, so a missing key fails the check without being
  // dereferenced. The extra parentheses keep the comma in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(d.next(), (PcKey{0x1B, 0x01}));
  // A half sequence flushed: its bytes become keys.
  d.feed("\x1b[");
  d.flush();
  EXPECT_EQ(d.next(), (PcKey{0x1B, 0x01}));
  EXPECT_EQ(d.next(), (PcKey{'[', 0x1A}));
  EXPECT_FALSE(d.next());
}

TEST(KeyDecoderTest, SequenceSplitAcrossFeeds) {
  KeyDecoder d;
  // The held bytes must survive from one feed() to the next: ESC [ 1, then 5, then ~ make one F5,
  // and no key may appear before the final ~.
  d.feed("\x1b[1");
  EXPECT_FALSE(d.has_key());
  d.feed("5");
  d.feed("~");
  EXPECT_EQ(d.next(), function_key(5));
}

TEST(KeyDecoderTest, PushedKeysKeepTheirOrder) {
  KeyDecoder d;
  d.feed('a');
  d.feed(0x1B);
  // Without that flush F2 would be queued ahead of the Esc typed before it.
  d.push(function_key(2));  // flushes the held ESC first
  EXPECT_EQ(d.next(), (PcKey{'a', 0x1E}));
  EXPECT_EQ(d.next(), (PcKey{0x1B, 0x01}));
  EXPECT_EQ(d.next(), function_key(2));
}

TEST(KeyDecoderTest, RandomBytesNeverWedgeTheDecoder) {
  // A bounded fuzz run over terminal-ish bytes: whatever arrives, a flush
  // leaves nothing held and a plain key afterwards comes through as itself.
  std::mt19937 rng(1992);
  const std::string alphabet = "\x1b[O;0123456789~ABCDHFPQRSZ$\r\n\x7f\x03azAZ";
  // Both modes draw on the same generator, so the second gets different bytes from the first, yet
  // the fixed seed repeats the whole run exactly.
  for (Mode mode : {Mode::kTerminal, Mode::kStream}) {
    KeyDecoder d(mode);
    for (int i = 0; i < 100000; ++i) {
      // About one byte in five is any value from 0 to 255; the others come from the alphabet,
      // which makes openings and endings of sequences frequent.
      d.feed(rng() % 5 == 0 ? static_cast<uint8_t>(rng() & 0xFF)
                            : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]));
      // Emptying the queue after each byte keeps it short over the long run. The loop tests
      // whether a key is present, not its character, so extended keys with ch 0 do not stop it.
      while (d.next()) {
      }
    }
    d.flush();
    // flush() may itself have queued keys, which must go before the checks below look at the front
    // of the queue.
    while (d.next()) {
    }
    // pending() covers held bytes only; a tail being skipped shows in in_sequence() instead.
    EXPECT_FALSE(d.pending());
    d.feed("\x01q");  // a control byte ends any skipped tail, then a letter
    EXPECT_EQ(d.next(), (PcKey{0x01, 0x1E}));
    EXPECT_EQ(d.next(), (PcKey{'q', 0x10}));
  }
}

TEST(KeysTest, NamedScanCodes) {
  EXPECT_EQ(function_key(1).scan, 0x3B);
  // F1 to F10 are consecutive: 3Bh + 9 = 44h, and likewise 68h + 9 = 71h for Alt-F10.
  EXPECT_EQ(function_key(10).scan, 0x44);
  EXPECT_EQ(alt_function_key(1).scan, 0x68);
  EXPECT_EQ(alt_function_key(10).scan, 0x71);
  EXPECT_EQ(alt_key_for_char('h')->scan, scan::kAltH);
  EXPECT_EQ(alt_key_for_char('N')->scan, scan::kAltN);
  EXPECT_EQ(alt_key_for_char('x')->scan, scan::kAltX);
  // '!' shares its key with '1', but only letters and digits have an Alt form here.
  EXPECT_FALSE(alt_key_for_char('!'));
  EXPECT_EQ(key_name(function_key(8)), "F8");
  // With ch 0 the name can come only from the scan code.
  EXPECT_EQ(key_name(PcKey{0, scan::kAltX}), "Alt-X");
  EXPECT_EQ(key_name(alt_function_key(3)), "Alt-F3");
  EXPECT_EQ(key_name(key_for_char('q')), "'q'");
}

}  // namespace
}  // namespace kestro
