// PCBOARD.SYS: both layouts decoded from hand-made files, the node byte,
// graphics, the error cases and the write-back.
#include "formats/pcboard_sys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::poke;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// A new-layout file as PCBoard writes it (128 bytes), field by field.
std::vector<std::uint8_t> new_layout_file() {
  // The space fill pads each text field poked below to its full width, so a poke needs to give
  // just the text.
  std::vector<std::uint8_t> b(128, ' ');
  poke(b, 0, "-1");                 // screen on
  poke(b, 2, " 0");                 // printer off
  poke(b, 4, "-1");                 // page bell on
  poke(b, 6, " 0");                 // caller alarm off
  poke(b, 8, "N");                  // sysop next
  poke(b, 9, "-1");                 // error corrected
  poke(b, 11, "Y");                 // graphics
  poke(b, 13, "38400");
  poke(b, 18, "14400");
  // Low byte first: 0x2A + 0x00 * 256 = 42.
  b[23] = 0x2A; b[24] = 0x00;       // record 42
  poke(b, 25, "JOHN");
  poke(b, 40, "SECRET");
  b[52] = 0; b[53] = 0;
  // The word is signed and low byte first: 0xFFF6 is 65526 - 65536 = -10. The file holds the
  // minutes negated, so the decoder must turn the sign and report 10.
  b[54] = 0xF6; b[55] = 0xFF;       // -10: 10 minutes used before
  poke(b, 56, "13:45");
  for (int i = 61; i < 78; ++i) b[i] = 0;
  b[78] = 0x05; b[79] = 0x00;       // credit 5
  poke(b, 84, "JOHN Q PUBLIC");
  b[109] = 0x3C; b[110] = 0x00;     // 60 minutes left
  // The node is a binary value, not the digit '3'; a '3' here would mean node 51.
  b[111] = 3;                       // node 3
  poke(b, 112, "22:30");
  poke(b, 117, "-1");               // event active
  poke(b, 119, " 0");               // may not slide
  for (int i = 121; i < 125; ++i) b[i] = 0;
  poke(b, 125, "2");                // COM2
  // These two bytes count as the node just when byte 111 is 255, so with node 3 above they must
  // have no effect.
  b[126] = 0; b[127] = 0;
  return b;
}

// An old-layout file (no ":" at 114).
std::vector<std::uint8_t> old_layout_file() {
  // The space fill also decides the layout: byte 114 stays ' ', so new_layout() is false.
  std::vector<std::uint8_t> b(128, ' ');
  // Nine characters cover bytes 0-8: four two-character flags " 0", "-1", " 0", "-1", then the
  // one-character sysop flag "X".
  poke(b, 0, " 0-1 0-1X");          // screen off, printer on, bell off, alarm on, exit after
  poke(b, 10, "2400");
  // Four words on purpose: the decoder keeps three, so the test below expects "MARY ANN SMITH".
  poke(b, 14, "MARY ANN SMITH JONES");
  poke(b, 41, "MARY");
  b[56] = 0x01; b[57] = 0x00;       // graphics
  poke(b, 58, "PASSWORD");
  b[70] = 0x07; b[71] = 0x00;       // record 7
  b[72] = 0; b[73] = 0; b[74] = 0; b[75] = 0;
  // Microsoft binary float, low byte first with the exponent last. 0x8C - 0x81 = 11 gives the
  // power of two; 0x61 with the implied top bit is 0xE1, and 225 / 128 = 1.7578125. 1.7578125 *
  // 2048 = 3600 seconds, decoded as 60 minutes.
  b[76] = 0x00; b[77] = 0x00; b[78] = 0x61; b[79] = 0x8C;  // MBF 3600 seconds
  poke(b, 84, "09:15");
  b[119] = 0x0F; b[120] = 0x00;     // credit 15
  b[125] = 0x01;                    // error corrected
  return b;
}

// Decodes from memory, without a file on disk, and checks the error on the way. It has to use
// EXPECT, since the ASSERT macros work just in functions returning void; so the caller gets a
// DropInfo back even when the decode result was not the expected one.
DropInfo decoded(const std::vector<std::uint8_t>& file, DropError expect = DropError::none) {
  DropInfo d;
  EXPECT_EQ(PcboardSys(file).decode(d), expect);
  return d;
}

// Holds each field of new_layout_file() against its decoded value, so a change to that sample must
// be made here too.
TEST(PcboardSysNew, DecodesEveryField) {
  const DropInfo d = decoded(new_layout_file());
  EXPECT_EQ(d.drop_kind, DropKind::pcboard_new);
  EXPECT_TRUE(d.screen_on);
  EXPECT_FALSE(d.printer_on);
  EXPECT_TRUE(d.page_bell);
  EXPECT_FALSE(d.caller_alarm);
  EXPECT_EQ(d.sysop_flag, 'N');
  EXPECT_TRUE(d.error_corrected);
  // The letter "Y" sets both values; GraphicsLetterAndByte128 shows where they part.
  EXPECT_TRUE(d.caller_ansi);
  EXPECT_TRUE(d.graphics_on);
  EXPECT_EQ(d.dte_speed, "38400");
  EXPECT_EQ(d.connect_speed, "14400");
  EXPECT_EQ(d.user_record_number, 42);
  EXPECT_EQ(d.first_name, "JOHN");
  EXPECT_EQ(d.drop_password, "SECRET");
  EXPECT_EQ(d.prior_minutes_used, 10);
  EXPECT_EQ(d.logon_time, "13:45");
  EXPECT_EQ(d.original_credit, 5);
  // The credit in the file lands in original_credit alone; credit_minutes must stay 0 after a
  // decode.
  EXPECT_EQ(d.credit_minutes, 0);
  EXPECT_EQ(d.full_name, "JOHN Q PUBLIC");
  EXPECT_EQ(d.minutes_left, 60);
  EXPECT_EQ(d.node_number, "3");
  EXPECT_EQ(d.event_time, "22:30");
  EXPECT_TRUE(d.event_active);
  EXPECT_FALSE(d.event_slide);
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.com_port_digit, '2');
}

// The field is split into words, and what follows the last word depends on the padding. "JOHN DOE"
// keeps one space and "JOHN" two, while a name of three words, or one cut to three, ends without a
// space.
TEST(PcboardSysNew, FullNameWords) {
  struct Case {
    const char* field;
    const char* name;
  } cases[] = {
      {"JOHN DOE", "JOHN DOE "},                         // padded: one trailing space
      {"JOHN", "JOHN  "},                                // one word: two spaces
      {"AAAAAAA BBBBBBBB CCCCCCCC", "AAAAAAA BBBBBBBB CCCCCCCC"},  // fills the field
      {"A B C D", "A B C"},                              // a fourth word is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto f = new_layout_file();
    // Wipes all 25 bytes first: poking "JOHN" over the sample's "JOHN Q PUBLIC" would otherwise
    // leave " Q PUBLIC" behind it.
    poke(f, 84, std::string(25, ' '));
    poke(f, 84, c.field);
    EXPECT_EQ(decoded(f).full_name, c.name);
  }
}

// Another program may pad the text fields with NULs instead of spaces; the
// texts end at the first NUL.
TEST(PcboardSys, NulPaddedTextsEndAtTheNul) {
  auto f = new_layout_file();
  // The explicit length is needed because a string built from a plain literal would stop at the
  // first NUL and leave the old bytes in the field.
  poke(f, 18, std::string("2400\0", 5));
  poke(f, 25, std::string("JOHN\0\0\0\0\0\0\0\0\0\0\0", 15));
  poke(f, 40, std::string("SECRET\0\0\0\0\0\0", 12));
  poke(f, 84, "JOHN DOE" + std::string(17, '\0'));
  DropInfo d = decoded(f);
  EXPECT_EQ(d.connect_speed, "2400");
  EXPECT_EQ(d.first_name, "JOHN");
  EXPECT_EQ(d.drop_password, "SECRET");
  // No trailing space here, unlike the space-padded "JOHN DOE " in FullNameWords: the NUL ends the
  // text before the padding.
  EXPECT_EQ(d.full_name, "JOHN DOE");

  auto o = old_layout_file();
  poke(o, 14, "MARY" + std::string(21, '\0'));
  poke(o, 41, "MARY" + std::string(11, '\0'));
  d = decoded(o);
  EXPECT_EQ(d.full_name, "MARY");
  EXPECT_EQ(d.first_name, "MARY");

  // Only a space at the first name's start makes the file unusable.
  poke(f, 25, std::string(15, '\0'));
  // Fifteen NULs give an empty first name and still no error, so an empty name must not be treated
  // like one that starts with a space.
  EXPECT_EQ(decoded(f).first_name, "");
}

// Covers both ends of the one-byte range and the escape to 16 bits. Values from 128 up, such as
// 150 and 254, fail if the byte is ever read as signed.
TEST(PcboardSysNew, NodeByte) {
  struct Case {
    const char* name;
    std::uint8_t node;
    std::uint8_t lo, hi;  // bytes 126-127
    const char* expect;
  } cases[] = {
      {"blank: no network", ' ', 0, 0, " "},
      {"zero: no network", 0, 0, 0, " "},
      {"node 7", 7, 0, 0, "7"},
      {"node 150 in full", 150, 0, 0, "150"},
      {"node 254", 254, 0, 0, "254"},
      {"255: the 16-bit value at the end", 255, 0x2C, 0x01, "300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = new_layout_file();
    f[111] = c.node;
    f[126] = c.lo;
    f[127] = c.hi;
    // For the last case the bytes are 0x2C and 0x01, low byte first: 0x012C = 300.
    EXPECT_EQ(decoded(f).node_number, c.expect);
  }
}

// caller_ansi follows the letter alone, while graphics_on is also set by bit 0 of byte 128. So 'N'
// with 1 gives false and true, and 3 counts as well because its bit 0 is set.
TEST(PcboardSysNew, GraphicsLetterAndByte128) {
  struct Case {
    char letter;
    std::uint8_t byte128;  // only present in a longer file
    bool ansi, graphics;
  } cases[] = {
      {'Y', 0, true, true}, {'N', 0, false, false}, {'7', 0, false, false},
      {'N', 1, false, true}, {'7', 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.byte128));
    auto f = new_layout_file();
    f[11] = static_cast<std::uint8_t>(c.letter);
    // The sample ends at byte 127, so it must grow before byte 128 can be set. The added bytes are
    // zero, which keeps the bit off unless the case turns it on.
    f.resize(160, 0);
    f[128] = c.byte128;
    const DropInfo d = decoded(f);
    EXPECT_EQ(d.caller_ansi, c.ansi);
    EXPECT_EQ(d.graphics_on, c.graphics);
  }
}

TEST(PcboardSysOld, DecodesEveryField) {
  const DropInfo d = decoded(old_layout_file());
  EXPECT_EQ(d.drop_kind, DropKind::pcboard_old);
  EXPECT_FALSE(d.screen_on);
  EXPECT_TRUE(d.printer_on);
  EXPECT_FALSE(d.page_bell);
  EXPECT_TRUE(d.caller_alarm);
  EXPECT_EQ(d.sysop_flag, 'X');
  EXPECT_EQ(d.connect_speed, "2400");
  // The sample has no port digit: a numeric speed gives port 1, and a local caller port 0, as the
  // next test shows.
  EXPECT_EQ(d.com_port, 1);
  EXPECT_EQ(d.full_name, "MARY ANN SMITH");
  EXPECT_EQ(d.first_name, "MARY");
  EXPECT_TRUE(d.caller_ansi);
  EXPECT_EQ(d.drop_password, "PASSWORD");
  EXPECT_EQ(d.user_record_number, 7);
  EXPECT_EQ(d.minutes_allowed, 60);
  EXPECT_EQ(d.logon_time, "09:15");
  EXPECT_EQ(d.original_credit, 15);
  EXPECT_TRUE(d.error_corrected);
  // This layout has no node byte, so the node comes out as " ", the same value the new layout uses
  // for no network.
  EXPECT_EQ(d.node_number, " ");
  EXPECT_FALSE(d.event_active);
}

TEST(PcboardSysOld, LocalSpeedGivesPortZero) {
  auto f = old_layout_file();
  // The field is four bytes wide and cuts "Local" to "Loca"; the decoder must give back the whole
  // word, since code using connect_speed sees the same text for both layouts.
  poke(f, 10, "Loca");
  const DropInfo d = decoded(f);
  EXPECT_EQ(d.connect_speed, "Local");
  EXPECT_EQ(d.com_port, 0);
}

// The two bytes are judged as one word. 0x0000, '7' with NUL and "7E" mean no ANSI, while 1 and "Y
// " do. Looking at the first byte alone would still pass these cases but not a word with just its
// high byte set.
TEST(PcboardSysOld, GraphicsWord) {
  struct Case {
    const char* name;
    std::uint8_t b56, b57;
    bool ansi;
  } cases[] = {
      {"1", 0x01, 0x00, true}, {"0", 0x00, 0x00, false}, {"Y", 'Y', ' ', true},
      {"7 and NUL", '7', 0x00, false}, {"7E (7E1 caller)", '7', 'E', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = old_layout_file();
    f[56] = c.b56;
    f[57] = c.b57;
    EXPECT_EQ(decoded(f).caller_ansi, c.ansi);
  }
}

TEST(PcboardSysOld, SecondsAllowedOverOneSignedWordStayPositive) {
  auto f = old_layout_file();
  // 40000 seconds: 1.220703125 x 2^15.
  f[76] = 0x00; f[77] = 0x40; f[78] = 0x1C; f[79] = 0x90;
  // The exponent is 0x90 - 0x81 = 15, and 1.220703125 * 32768 = 40000. A signed 16-bit value would
  // wrap to -25536. 40000 / 60 = 666.67, and the fraction is dropped.
  EXPECT_EQ(decoded(f).minutes_allowed, 666);
}

TEST(PcboardSys, UnusableFilesAreReadError2) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  auto blank = new_layout_file();
  // The range runs to 28 inclusive, so it takes in the speeds, the record number and the first
  // four bytes of the first name.
  for (int i = 9; i <= 28; ++i) blank[i] = ' ';
  auto no_first = new_layout_file();
  // The speeds before the name stay filled in, so this file is refused for the leading space alone
  // and not by the blank-caller check.
  poke(no_first, 25, " JOHN");
  auto truncated = new_layout_file();
  // One byte under kPcboardSysMinSize, with contents that are otherwise good.
  truncated.resize(125);
  const Case cases[] = {
      {"empty", {}},
      {"125 bytes", truncated},
      {"bytes 9-28 blank (logged off)", blank},
      {"first name starts with a space", no_first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check sits inside decoded(), so its return value is not needed here.
    decoded(c.file, DropError::read);
  }
  // 126 bytes hold every offset both layouts use.
  auto short_ok = new_layout_file();
  short_ok.resize(126);
  // The port digit at offset 125 is the last byte present, so reading it proves that the limit is
  // not one too high.
  EXPECT_EQ(decoded(short_ok).com_port, 2);
}

TEST(PcboardSysFile, OpenErrors) {
  TempDir dir;
  PcboardSysFile f;
  DropInfo d;
  EXPECT_EQ(f.open_and_read(dir.file("PCBOARD.SYS"), d), DropError::open);
  write_bytes(dir.file("EMPTY.SYS"), std::string());
  // The same object is used again after a failed open, so open_and_read must leave it ready for
  // another try.
  EXPECT_EQ(f.open_and_read(dir.file("EMPTY.SYS"), d), DropError::read);
  // A FIFO in the drop file's place is an open error at once, not a wait for
  // a writer that never comes.
  ASSERT_EQ(::mkfifo(dir.file("FIFO.SYS").c_str(), 0644), 0);
  EXPECT_EQ(f.open_and_read(dir.file("FIFO.SYS"), d), DropError::open);
  // While one reader holds the drop file, a second open is refused.
  write_bytes(dir.file("PCBOARD.SYS"), new_layout_file());
  ASSERT_EQ(f.open_and_read(dir.file("PCBOARD.SYS"), d), DropError::none);
  PcboardSysFile second;
  // Both opens come from one process, so the refusal must work between two descriptors of the same
  // process. Classic fcntl record locks belong to the process and would let this one through.
  EXPECT_EQ(second.open_and_read(dir.file("PCBOARD.SYS"), d), DropError::open);
}

// Random bytes never crash the decoder (a cheap stand-in for a fuzzer run).
TEST(PcboardSys, RandomContentIsSafe) {
  // A fixed seed gives the same 2000 inputs on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 2000; ++i) {
    // Lengths 0 to 169 reach the empty file, those under 126 bytes and those longer than the
    // 160-byte buffer.
    std::vector<std::uint8_t> b(next() % 170);
    // Taken from bits 16-23, because the low bits of this kind of generator repeat after a short
    // cycle.
    for (auto& c : b) c = static_cast<std::uint8_t>(next() >> 16);
    // Odd rounds get the layout mark, since a random byte would be ':' just once in 256 and the
    // new layout would hardly be tried. The size check keeps the index inside the vector.
    if (b.size() > 114 && (i & 1)) b[114] = ':';
    DropInfo d;
    (void)PcboardSys(b).decode(d);
  }
}

TEST(PcboardSysFile, WriteBackChangesOnlyTheWrittenFields) {
  TempDir dir;
  const std::string path = dir.file("PCBOARD.SYS");
  const auto original = new_layout_file();
  write_bytes(path, original);
  PcboardSysFile f;
  DropInfo d;
  ASSERT_EQ(f.open_and_read(path, d), DropError::none);
  f.data().set_minutes_left(33);
  f.data().set_credit(12);
  f.data().set_flag(kPcbPrinterOn, true);
  ASSERT_TRUE(f.write_back());
  f.close();
  const std::string after = read_bytes(path);
  ASSERT_EQ(after.size(), 128u);  // a 128-byte file stays 128 bytes
  // The expected file is the original with six bytes changed, so a stray write anywhere else fails
  // the comparison as well.
  std::string expect(original.begin(), original.end());
  expect[109] = 33; expect[110] = 0;
  expect[78] = 12; expect[79] = 0;
  expect[2] = '-'; expect[3] = '1';
  EXPECT_EQ(after, expect);
}

TEST(PcboardSysFile, LogOffBlanksBytes9To127) {
  TempDir dir;
  const std::string path = dir.file("PCBOARD.SYS");
  const auto original = new_layout_file();
  write_bytes(path, original);
  PcboardSysFile f;
  DropInfo d;
  ASSERT_EQ(f.open_and_read(path, d), DropError::none);
  f.data().blank_caller();
  ASSERT_TRUE(f.write_back());
  const std::string after = read_bytes(path);
  // 9 kept bytes and 119 spaces make 128. The flags and the sysop flag at byte 8 survive a
  // log-off.
  EXPECT_EQ(after, std::string(original.begin(), original.begin() + 9) + std::string(119, ' '));
  // The BBS (and we) now take it as logged off.
  DropInfo again;
  // Blanking also removes the ':' at 114, so these bytes now count as the old layout; the check on
  // bytes 9-28 must therefore refuse them in either layout.
  EXPECT_EQ(PcboardSys(f.data().content()).decode(again), DropError::read);
}

TEST(PcboardSysFile, OldLayoutWritesCreditAt119AndNeverTheMinutes) {
  TempDir dir;
  const std::string path = dir.file("PCBOARD.SYS");
  const auto original = old_layout_file();
  write_bytes(path, original);
  PcboardSysFile f;
  DropInfo d;
  ASSERT_EQ(f.open_and_read(path, d), DropError::none);
  // Must change nothing: in this layout offset 109 is not the minutes field, and the whole-file
  // comparison below would show a write there.
  f.data().set_minutes_left(99);
  f.data().set_credit(-3);
  ASSERT_TRUE(f.write_back());
  std::string expect(original.begin(), original.end());
  // -3 as a signed 16-bit word is 0xFFFD, stored low byte first.
  expect[119] = static_cast<char>(0xFD);
  expect[120] = static_cast<char>(0xFF);
  EXPECT_EQ(read_bytes(path), expect);
}

TEST(PcboardSysFile, LongFileKeepsBytesPast128) {
  TempDir dir;
  const std::string path = dir.file("PCBOARD.SYS");
  auto original = new_layout_file();
  // The varying pattern makes a shifted or repeated tail visible, which a constant filler would
  // hide.
  for (int i = 128; i < 170; ++i) original.push_back(static_cast<std::uint8_t>(i * 5));
  write_bytes(path, original);
  PcboardSysFile f;
  DropInfo d;
  ASSERT_EQ(f.open_and_read(path, d), DropError::none);
  EXPECT_EQ(f.data().length(), 160u);
  ASSERT_TRUE(f.write_back());
  // The file has 170 bytes and the buffer takes 160. The last 10 survive because the write-back
  // covers length() bytes and does not truncate.
  EXPECT_EQ(read_bytes(path), std::string(original.begin(), original.end()));
}

TEST(PcboardSysEncode, DecodesBackToTheSameFields) {
  DropInfo in;
  in.screen_on = true;
  in.page_bell = true;
  in.sysop_flag = ' ';
  in.error_corrected = true;
  in.caller_ansi = true;
  in.dte_speed = "38400";
  in.connect_speed = "Local";
  in.user_record_number = 3;
  in.first_name = "JOHN";
  in.full_name = "JOHN Q PUBLIC";
  in.drop_password = "SECRET";
  in.prior_minutes_used = 4;
  in.logon_time = "10:00";
  in.original_credit = 2;
  in.minutes_left = 45;
  // Too large for the one-byte node, so it goes through the 255 escape and bytes 126-127 in both
  // directions.
  in.node_number = "300";
  in.com_port = 1;
  const auto bytes = encode_pcboard_sys_new(in);
  ASSERT_EQ(bytes.size(), 128u);
  // No event time was set above, yet the ':' must be there: without it the decoder would take the
  // file for the old layout and read the other offsets.
  EXPECT_EQ(bytes[114], ':');
  const DropInfo d = decoded(bytes);
  EXPECT_EQ(d.drop_kind, DropKind::pcboard_new);
  EXPECT_EQ(d.full_name, "JOHN Q PUBLIC");
  EXPECT_EQ(d.first_name, "JOHN");
  EXPECT_EQ(d.connect_speed, "Local");
  EXPECT_EQ(d.user_record_number, 3);
  EXPECT_EQ(d.prior_minutes_used, 4);
  EXPECT_EQ(d.original_credit, 2);
  EXPECT_EQ(d.minutes_left, 45);
  EXPECT_EQ(d.node_number, "300");
  EXPECT_EQ(d.com_port, 1);
  EXPECT_TRUE(d.caller_ansi);
  EXPECT_FALSE(d.event_active);
}

// ---- the display door's read and in-place patch ------------------------------------

TEST(PcboardSysPatch, PatchesInPlaceKeepingTheRestAndTheLength) {
  testing::TempDir dir;
  const std::string path = dir.file("PCBOARD.SYS");
  // A longer file than PCBoard writes keeps its tail: nothing is truncated.
  std::string content(200, 'a');
  for (int i = 0; i < 200; ++i) content[i] = static_cast<char>('A' + i % 26);
  testing::write_bytes(path, content);
  // The two patches meet without a gap: byte 8, then bytes 9 to 127. Byte 128 is the first that
  // must keep its value.
  ASSERT_EQ(patch_pcboard_sys(path, {{8, "X"}, {9, std::string(119, ' ')}}), 0);
  const std::string after = testing::read_bytes(path);
  ASSERT_EQ(after.size(), 200u);
  EXPECT_EQ(after.substr(0, 8), content.substr(0, 8));
  EXPECT_EQ(after[8], 'X');
  EXPECT_EQ(after.substr(9, 119), std::string(119, ' '));
  EXPECT_EQ(after.substr(128), content.substr(128));
}

TEST(PcboardSysPatch, NeverCreatesAndRefusesWhatIsNoFile) {
  testing::TempDir dir;
  EXPECT_EQ(patch_pcboard_sys(dir.file("PCBOARD.SYS"), {{4, "-1"}}), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir.file("PCBOARD.SYS")));
  ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0644), 0);
  // The exact error is left open; what counts is that the call returns at once with a failure.
  EXPECT_NE(patch_pcboard_sys(dir.file("FIFO"), {{4, "-1"}}), 0);
  PcboardSys sys;
  EXPECT_NE(read_pcboard_sys(dir.file("FIFO"), sys), 0);  // no wait for a writer
}

TEST(PcboardSysPatch, ReadTakesTheFirst128Bytes) {
  testing::TempDir dir;
  const std::string path = dir.file("PCBOARD.SYS");
  PcboardSys sys;
  // One byte short of the 128 that are required.
  testing::write_bytes(path, std::string(127, ' '));
  EXPECT_EQ(read_pcboard_sys(path, sys), EINVAL);
  testing::write_bytes(path, std::string(128, 'x') + "tail");
  // A file full of 'x' is accepted: this call checks the length and not the content, which is left
  // to decode().
  ASSERT_EQ(read_pcboard_sys(path, sys), 0);
  EXPECT_EQ(sys.length(), 128u);
  EXPECT_EQ(sys.buffer()[127], 'x');
}

}  // namespace
}  // namespace kestro
