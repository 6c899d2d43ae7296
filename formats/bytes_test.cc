// Fixed-width texts and the Microsoft binary format single.
#include "formats/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kestro {
namespace {

// Checks the field helpers against bytes written out by hand. One table of MBF singles drives both
// directions: each row is decoded to a double and to a truncated integer, and each row with a
// nonzero exponent is encoded again and compared byte for byte. The text tests fill buffers with
// known bytes first, so that a write outside the expected range, or a missing one, shows up.
struct MbfCase {
  const char* name;
  std::array<std::uint8_t, 4> bytes;
  double value;
  // The value cut toward zero, so 0.5 expects 0 and -90.5 expects -90.
  std::int32_t whole;
};

// Worked by hand: value = 1.mantissa x 2^(exponent - 129), sign in bit 7 of
// byte 2 (the IEEE single's exponent plus 2, same mantissa bits).
const MbfCase kMbf[] = {
    {"one", {0x00, 0x00, 0x00, 0x81}, 1.0, 1},
    {"zero exponent", {0x12, 0x34, 0x56, 0x00}, 0.0, 0},
    {"minus one", {0x00, 0x00, 0x80, 0x81}, -1.0, -1},
    {"half", {0x00, 0x00, 0x00, 0x80}, 0.5, 0},
    {"ten", {0x00, 0x00, 0x20, 0x84}, 10.0, 10},
    {"3600 s", {0x00, 0x00, 0x61, 0x8C}, 3600.0, 3600},
    {"40000 s", {0x00, 0x40, 0x1C, 0x90}, 40000.0, 40000},
    {"90.5 truncates", {0x00, 0x00, 0x35, 0x87}, 90.5, 90},
    {"-90.5 truncates toward zero", {0x00, 0x00, 0xB5, 0x87}, -90.5, -90},
};

TEST(MbfSingle, DecodesHandWorkedValues) {
  for (const auto& c : kMbf) {
    // Adds the row's name to a failure message, as the loop shares the same lines for each row.
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(mbf_single_to_double(c.bytes, 0), c.value);
    EXPECT_EQ(mbf_single_to_int(c.bytes, 0), c.whole);
  }
}

TEST(MbfSingle, EncodesToTheSameBytes) {
  for (const auto& c : kMbf) {
    // The table's zero row has mantissa bytes 12 34 56, but the encoder writes four zero bytes, so
    // it could not match.
    if (c.bytes[3] == 0) continue;  // zero has many spellings
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 4> out{};
    put_mbf_single(out, 0, c.value);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Bytes, LittleEndianIntegers) {
  std::vector<std::uint8_t> b = {0x34, 0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(get_u16le(b, 0), 0x1234);
  EXPECT_EQ(get_i16le(b, 2), -2);
  EXPECT_EQ(get_u32le(b, 4), 0x12345678u);
  // -10 is FFF6h in two's complement, so the low byte F6 comes first.
  put_i16le(b, 0, -10);
  EXPECT_EQ(b[0], 0xF6);
  EXPECT_EQ(b[1], 0xFF);
  put_u32le(b, 4, 0xA1B2C3D4u);
  EXPECT_EQ(b[4], 0xD4);
  EXPECT_EQ(b[7], 0xA1);
}

TEST(Bytes, TextFields) {
  // The explicit length 7 keeps the NUL and the XYZ after it; without it the string would end at
  // ABC. The second field starts directly behind, at offset 7.
  const std::string s = std::string("ABC\0XYZ", 7) + "QRSTUV";
  const std::vector<std::uint8_t> b(s.begin(), s.end());
  EXPECT_EQ(get_text(b, 0, 7), "ABC");
  EXPECT_EQ(get_text(b, 7, 6), "QRSTUV");  // no NUL: cut at the field's end
  // The size alone ends this text, as neither a NUL nor a space follows.
  EXPECT_EQ(get_text(b, 7, 3), "QRS");

  const std::string w = "JOHN      ";
  const std::vector<std::uint8_t> wb(w.begin(), w.end());
  EXPECT_EQ(get_word(wb, 0, 10), "JOHN");
  EXPECT_EQ(get_trimmed(wb, 0, 10), "JOHN");
  EXPECT_EQ(get_trimmed(wb, 4, 6), " ");  // only spaces: one space stays

  // A NUL ends the decoded text, whatever padding follows it.
  const struct {
    std::string field;
    std::string word, trimmed;
  } nul_cases[] = {
      {std::string("JOHN\0\0\0\0\0", 9), "JOHN", "JOHN"},
      {std::string("JOHN\0    ", 9), "JOHN", "JOHN"},
      {std::string("JO\0N DOE ", 9), "JO", "JO"},
      {std::string(9, '\0'), "", ""},
  };
  // In the third case the space comes after the NUL: get_word first takes "JO\0N" and then cuts it
  // to "JO". The field of NULs gives an empty text, unlike a field of spaces, which get_trimmed
  // reads as one space.
  for (const auto& c : nul_cases) {
    const std::vector<std::uint8_t> nb(c.field.begin(), c.field.end());
    EXPECT_EQ(get_word(nb, 0, 9), c.word);
    EXPECT_EQ(get_trimmed(nb, 0, 9), c.trimmed);
  }
}

TEST(Bytes, PutTextKeepsTheLastByteUnlessFreshOrFull) {
  std::vector<std::uint8_t> b(6, 'x');
  put_text(b, 0, 6, "AB", false);
  EXPECT_EQ(b, (std::vector<std::uint8_t>{'A', 'B', 0, 0, 0, 'x'}));
  // Five characters fill all but the last byte, so the x left there by the call before must now
  // become NUL although clear_last is false.
  put_text(b, 0, 6, "ABCDEFGH", false);  // cut to 5, terminated
  EXPECT_EQ(b, (std::vector<std::uint8_t>{'A', 'B', 'C', 'D', 'E', 0}));
  std::vector<std::uint8_t> c(4, 'x');
  put_text(c, 0, 4, "", true);
  EXPECT_EQ(c, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  std::vector<std::uint8_t> d(5, 'x');
  put_padded(d, 0, 5, "ABCDEFG");
  EXPECT_EQ(d, (std::vector<std::uint8_t>{'A', 'B', 'C', 'D', 'E'}));
  // Writes only offsets 1 to 3; the A and E on either side must survive.
  put_padded(d, 1, 3, "Z");
  EXPECT_EQ(d, (std::vector<std::uint8_t>{'A', 'Z', ' ', ' ', 'E'}));
}

}  // namespace
}  // namespace kestro
