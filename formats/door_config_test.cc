// The door's configuration record: defaults, the field table's codec, the
// bytes nobody interprets, and reading and writing the file.
#include "formats/door_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::poke;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The default file, byte by byte from the field table.
std::vector<std::uint8_t> default_bytes() {
  // The zero fill does two jobs: it supplies the NUL after each text and the high byte of each
  // 16-bit number, so the lines below set only the bytes that differ from zero.
  std::vector<std::uint8_t> b(kDoorConfigSize, 0);
  poke(b, 0, "The Lantern Hall BBS");
  poke(b, 26, "ATX4Q0DT");
  poke(b, 46, "N");
  poke(b, 48, "Y");
  poke(b, 50, "C:\\PCB\\MAIN\\CALLER");
  poke(b, 108, "813");
  poke(b, 112, "Y");
  poke(b, 114, "Y");
  poke(b, 116, "Y");
  poke(b, 118, "Y");
  // Numbers are stored low byte first; 10 fits in the byte at 122, and 123 stays zero.
  b[122] = 10;
  b[124] = 50;
  b[126] = 10;
  b[128] = 30;
  poke(b, 130, "N");
  poke(b, 132, "N");
  poke(b, 134, "Y");
  b[220] = 5;
  for (std::size_t off : {222, 224, 226, 228, 230}) poke(b, off, "N");
  return b;
}

// Copies the encoded record into a vector, so that a test can compare it directly with a
// hand-built one.
std::vector<std::uint8_t> bytes_of(const DoorConfig& c) {
  const auto a = encode_door_config(c);
  return std::vector<std::uint8_t>(a.begin(), a.end());
}

TEST(DoorConfig, DefaultsAreTheTableWithZerosElsewhere) {
  // The bytes are built by hand rather than by the encoder, so an offset that is wrong in both
  // encode and decode still shows up here.
  EXPECT_EQ(bytes_of(default_door_config()), default_bytes());
  const DoorConfig d = decode_door_config(default_bytes());
  EXPECT_EQ(d.bbs_name, "The Lantern Hall BBS");
  EXPECT_EQ(d.allow_long_distance, 'Y');
  EXPECT_EQ(d.access_level, 10);
  EXPECT_EQ(d.ld_time_table[3][1], (LdPeriod{0, 0}));
}

TEST(DoorConfig, DecodesAHandMadeRecord) {
  auto b = default_bytes();
  b[106] = 2;                              // duplicate_policy
  // Low byte first: 0x6D + 0x01 * 256 = 109 + 256 = 365.
  b[120] = 0x6D; b[121] = 0x01;            // expiration_days 365
  // The table starts at 136 with 12 bytes a day (three periods of 4 bytes, start then end), Sunday
  // being day 0. Day 3, period index 1 is at 136 + 36 + 4 = 176, and 0x06A4 is 1700.
  b[176] = 0xA4; b[177] = 0x06;            // Wednesday period 2 start 1700
  b[178] = 0x37; b[179] = 0x09;            // end 2359
  b[136] = 0x00; b[137] = 0x00;            // Sunday period 1 0000-
  b[138] = 0x37; b[139] = 0x09;            // 2359
  // Both bytes 0xFF read as -1 only if the field is decoded as a signed 16-bit number.
  b[232] = 0xFF; b[233] = 0xFF;            // toll_prefix_mode -1
  poke(b, 112, "P");
  const DoorConfig c = decode_door_config(b);
  EXPECT_EQ(c.duplicate_policy, 2);
  EXPECT_EQ(c.expiration_days, 365);
  EXPECT_EQ(c.ld_time_table[3][1], (LdPeriod{1700, 2359}));
  EXPECT_EQ(c.ld_time_table[0][0], (LdPeriod{0, 2359}));
  EXPECT_EQ(c.toll_prefix_mode, -1);
  EXPECT_EQ(c.comment2_mode, 'P');
  EXPECT_EQ(c.callers_log_path, "C:\\PCB\\MAIN\\CALLER");
}

TEST(DoorConfig, ChangingOneFieldKeepsEveryOtherByte) {
  auto b = default_bytes();
  // The 20-character name puts its NUL at byte 20, so 21 to 24 are leftovers that decoding doesn't
  // show but encoding must give back.
  poke(b, 21, "JUNK");    // after bbs_name's NUL
  b[25] = 'Z';            // bbs_name's last byte
  b[47] = 'Q';            // a switch's second byte
  poke(b, 80, "OLD");     // after callers_log_path's NUL
  DoorConfig c = decode_door_config(b);
  EXPECT_EQ(bytes_of(c), b);  // unchanged: byte for byte

  c.upgrade_level = 60;
  auto expect = b;
  expect[124] = 60;
  EXPECT_EQ(bytes_of(c), expect);

  // A shorter text: NULs up to the last byte but one, the last byte kept.
  c.bbs_name = "Short";
  poke(expect, 0, "Short");
  // A changed text also clears the old leftovers: bytes 5 to 24 become zero, JUNK included, while
  // the Z at 25 survives.
  for (int i = 5; i < 25; ++i) expect[i] = 0;
  EXPECT_EQ(bytes_of(c), expect);

  c.ld_time_table[6][2] = {100, 200};
  // Day 6 is 6 * 12 = 72 bytes in and period 2 another 8, so the start is at 216 and the end at
  // 218; both values fit in the low byte.
  expect[136 + 72 + 8] = 100;
  expect[136 + 72 + 10] = 200;
  EXPECT_EQ(bytes_of(c), expect);
}

TEST(DoorConfig, TextWithoutNulIsCutAtTheFieldsEnd) {
  auto b = default_bytes();
  // Both texts fill their fields completely, so only the field width can stop the decoder: running
  // on would pull the B's into the name, and the N at 46 into the dial command.
  poke(b, 0, std::string(26, 'A'));
  poke(b, 26, std::string(20, 'B'));
  const DoorConfig c = decode_door_config(b);
  EXPECT_EQ(c.bbs_name, std::string(26, 'A'));
  EXPECT_EQ(c.dial_command, std::string(20, 'B'));
  EXPECT_EQ(c.reset_before_dial, 'N');
}

TEST(DoorConfig, EditedTexts) {
  DoorConfig c = default_door_config();
  struct Case {
    const char* field;
    std::string text;
    std::string shown;
  } cases[] = {
      {"bbs_name", std::string(30, 'x'), std::string(25, 'x')},
      {"local_area_code", "81345", "813"},
      {"reset_before_dial", "Yes", "Y"},
      {"allow_long_distance", "", ""},
      {"expiration_days", "365", "365"},
      {"extra_minutes", "", "0"},
      {"duplicate_policy", "70000", "4464"},  // kept in 16 bits
  };
  // All cases edit the same record, so the checks after the loop see what the empty
  // allow_long_distance text left behind.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.field);
    const ConfigFieldDef* f = find_config_field(k.field);
    ASSERT_NE(f, nullptr);
    set_config_field_text(c, *f, k.text);
    EXPECT_EQ(config_field_text(c, *f), k.shown);
  }
  EXPECT_EQ(c.allow_long_distance, '\0');  // empty: neither Y nor N
  EXPECT_FALSE(DoorConfig::yes(c.allow_long_distance));
  EXPECT_FALSE(DoorConfig::no(c.allow_long_distance));
  EXPECT_EQ(find_config_field("no_such_field"), nullptr);
}

TEST(DoorConfigFile, WriteThenRead) {
  TempDir dir;
  const std::string path = dir.file("KESTRO.DAT");
  DoorConfig c = default_door_config();
  c.callers_log_path = "C:\\PCB\\NODE1\\CALLER";
  c.ld_time_table[1][0] = {800, 1700};
  ASSERT_TRUE(write_door_config(path, c).ok());
  EXPECT_EQ(read_bytes(path).size(), kDoorConfigSize);
  DoorConfig back;
  ASSERT_TRUE(read_door_config(path, back).ok());
  for (const auto& f : door_config_fields()) {
    SCOPED_TRACE(std::string(f.name));
    // The time table is compared as a whole after the loop instead of as text.
    if (f.kind == ConfigFieldKind::time_table) continue;
    EXPECT_EQ(config_field_text(back, f), config_field_text(c, f));
  }
  EXPECT_EQ(back.ld_time_table, c.ld_time_table);
  // Writing over a longer file leaves exactly 234 bytes.
  write_bytes(path, std::string(300, 'x'));
  ASSERT_TRUE(write_door_config(path, c).ok());
  EXPECT_EQ(read_bytes(path).size(), kDoorConfigSize);
}

TEST(DoorConfigFile, ShortEmptyAndMissingFiles) {
  TempDir dir;
  DoorConfig c;
  // A missing file and an empty one must give different errors, open and read.
  EXPECT_EQ(read_door_config(dir.file("NONE.DAT"), c).error, ConfigFileError::open);
  write_bytes(dir.file("EMPTY.DAT"), std::string());
  EXPECT_EQ(read_door_config(dir.file("EMPTY.DAT"), c).error, ConfigFileError::read);

  const auto full = default_bytes();
  // The cut at 50 falls just before callers_log_path, so the switch at 48 is the last field still
  // present.
  write_bytes(dir.file("SHORT.DAT"), std::string(full.begin(), full.begin() + 50));
  ASSERT_TRUE(read_door_config(dir.file("SHORT.DAT"), c).ok());
  EXPECT_EQ(c.bbs_name, "The Lantern Hall BBS");
  EXPECT_EQ(c.allow_long_distance, 'Y');
  EXPECT_EQ(c.callers_log_path, "");  // missing bytes are zero
  // Zero, not the default 10: a short file is padded with zeros, not with default values.
  EXPECT_EQ(c.access_level, 0);
  EXPECT_EQ(c.comment2_mode, '\0');
  EXPECT_EQ(c.ld_time_table[0][0], (LdPeriod{0, 0}));

  std::string longer(full.begin(), full.end());
  longer += "trailing bytes are ignored";
  write_bytes(dir.file("LONG.DAT"), longer);
  ASSERT_TRUE(read_door_config(dir.file("LONG.DAT"), c).ok());
  // The record still held the short file's values, so equality also shows that a read replaces
  // every byte of it.
  EXPECT_EQ(bytes_of(c), full);
}

}  // namespace
}  // namespace kestro
