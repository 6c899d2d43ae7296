// The USERS record: decoding a hand-made record, field patches that keep
// every other byte, and the exit write-back rule.
#include "formats/users_record.h"

#include "formats/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

#include "formats/replacement_file.h"
#include "formats/test_files.h"
#include "platform/clock.h"

namespace kestro {
namespace {

using testing::poke;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// A record whose uninterpreted bytes hold a pattern, with the fields set by
// hand from the layout table.
std::vector<std::uint8_t> record(const std::string& name) {
  // A name longer than 25 characters makes 25 - name.size() wrap round to a huge count, and the
  // std::string constructor throws, so callers keep to 25 or fewer. Bytes 115-122, 193-223 and
  // everything from 225 on are not set by hand and keep the pattern.
  std::vector<std::uint8_t> b(kUsersRecordSize);
  // The value changes by 7 from byte to byte and repeats only after 256 bytes, so a field read
  // from a neighbouring offset shows up as a wrong value.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  poke(b, 0, name + std::string(25 - name.size(), ' '));
  poke(b, 25, std::string(24, ' '));             // city: all spaces
  poke(b, 49, "SECRET      ");
  poke(b, 61, "813-555-0100 ");
  poke(b, 74, "813-555-0199 ");
  poke(b, 87, "920302");
  poke(b, 93, "13:05");
  poke(b, 98, "YZ");
  b[100] = 0x00;                                 // user_flags
  poke(b, 101, "920301");
  b[107] = 20;                                   // security
  // Counts are stored low byte first: 0x0C + 0x01 * 256 = 12 + 256 = 268. In the same way 0x10,
  // 0x27 below gives 16 + 39 * 256 = 10000.
  b[108] = 0x0C; b[109] = 0x01;                  // times on 268
  b[110] = 23;
  b[111] = 5; b[112] = 0;
  b[113] = 0x10; b[114] = 0x27;                  // 10000
  poke(b, 123, "FIRST COMMENT" + std::string(17, ' '));
  poke(b, 153, std::string(30, ' '));
  b[183] = 0x2D; b[184] = 0x00;                  // 45
  poke(b, 185, "930101");
  b[191] = 10;
  b[192] = 2;
  b[224] = ' ';
  return b;
}

TEST(UserRecord, DecodesAHandMadeRecord) {
  const auto raw = record("JOHN Q PUBLIC");
  const UserRecord u = decode_user_record(raw);
  EXPECT_EQ(u.name, "JOHN Q PUBLIC");
  EXPECT_EQ(u.city, " ");  // all spaces decode to one
  EXPECT_EQ(u.password, "SECRET");
  // Phones and comments come back at their full stored width, trailing blanks included, while name
  // and password are trimmed. Code that compares a decoded phone has to allow for the 13th
  // character.
  EXPECT_EQ(u.business_phone, "813-555-0100 ");
  EXPECT_EQ(u.home_phone, "813-555-0199 ");
  EXPECT_EQ(u.last_date_on, "920302");
  EXPECT_EQ(u.last_time_on, "13:05");
  EXPECT_EQ(u.expert_mode, 'Y');
  EXPECT_EQ(u.protocol, 'Z');
  EXPECT_EQ(u.user_flags, 0);
  EXPECT_EQ(u.last_dir_scan, "920301");
  EXPECT_EQ(u.security_level, 20);
  EXPECT_EQ(u.times_on, 268);
  EXPECT_EQ(u.user_page_length, 23);
  EXPECT_EQ(u.uploads, 5);
  EXPECT_EQ(u.downloads, 10000);
  EXPECT_EQ(u.comment1, "FIRST COMMENT" + std::string(17, ' '));
  EXPECT_EQ(u.comment2, std::string(30, ' '));
  EXPECT_EQ(u.elapsed_today, 45);
  EXPECT_EQ(u.expiration_date, "930101");
  EXPECT_EQ(u.expired_security, 10);
  EXPECT_EQ(u.last_conference, 2);
  EXPECT_EQ(u.delete_flag, ' ');
  // The last-read table starts at byte 225 with four bytes an entry, so entry 39, byte 3 is at 225
  // + 39 * 4 + 3 = 384. The two pattern values are 1578 mod 256 = 42 and 2691 mod 256 = 131.
  EXPECT_EQ(u.last_read[0][0], static_cast<std::uint8_t>(225 * 7 + 3));
  EXPECT_EQ(u.last_read[39][3], static_cast<std::uint8_t>(384 * 7 + 3));
}

TEST(UserRecord, DecodesTheOldLayoutBeginning) {
  std::vector<std::uint8_t> b(kOldUsersRecordSize, 0);
  poke(b, 0, "MARY SMITH" + std::string(15, ' '));
  poke(b, 25, "TAMPA" + std::string(19, ' '));
  poke(b, 49, "PW" + std::string(10, ' '));
  // The old date takes 8 characters where the newer one takes 6, so what follows sits two bytes
  // further on: the time at 95 instead of 93, the two mode letters at 100 instead of 98, the flags
  // at 102 instead of 100.
  poke(b, 87, "03-02-92");
  poke(b, 95, "13:05");
  poke(b, 100, "NZ");
  b[102] = 0x41;
  const UserRecord u = decode_old_user_record(b);
  EXPECT_EQ(u.name, "MARY SMITH");
  EXPECT_EQ(u.city, "TAMPA");
  EXPECT_EQ(u.password, "PW");
  // The decoder puts the year first and drops the dashes, 03-02-92 becoming 920302, so records of
  // both layouts give dates of one form.
  EXPECT_EQ(u.last_date_on, "920302");
  EXPECT_EQ(u.last_time_on, "13:05");
  EXPECT_EQ(u.expert_mode, 'N');
  EXPECT_EQ(u.protocol, 'Z');
  EXPECT_EQ(u.user_flags, 0x41);
  EXPECT_EQ(u.security_level, 0);
}

TEST(RawUserRecord, PatchChangesOnlyTheFieldsBytes) {
  const auto raw = record("JOHN Q PUBLIC");
  RawUserRecord r(raw);
  UserRecord u = r.decode();
  // Setting a member of the decoded struct leaves the raw bytes alone; update() carries over the
  // one field it is given.
  u.security_level = 50;
  r.update(u, UserField::security_level);
  u.comment2 = "VERIFIED";  // 8 characters: 22 spaces follow
  r.update(u, UserField::comment2);
  // Twelve characters for a 13-byte field: the expected bytes below end in the space that fills
  // it.
  u.business_phone = "813-555-0123";
  r.update(u, UserField::business_phone);
  u.expiration_date = "000000";
  r.update(u, UserField::expiration_date);
  u.last_read[5] = {1, 2, 3, 4};
  r.update(u, user_field_last_read(5));

  std::vector<std::uint8_t> expect = raw;
  expect[107] = 50;
  poke(expect, 153, "VERIFIED" + std::string(22, ' '));
  poke(expect, 61, "813-555-0123 ");
  poke(expect, 185, "000000");
  // Entry 5 begins 5 * 4 = 20 bytes into the table, at bytes 245-248.
  expect[225 + 20] = 1; expect[226 + 20] = 2; expect[227 + 20] = 3; expect[228 + 20] = 4;
  // The whole record is compared, so a patch that spills over into a neighbouring field or an
  // uninterpreted byte fails here.
  EXPECT_EQ(std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end()), expect);
  // Each last-read entry used here has a field number of its own, so changing entry 5 does not
  // mark the rest of the table as changed.
  UserFieldSet want;
  for (UserField f : {UserField::security_level, UserField::comment2, UserField::business_phone,
                      UserField::expiration_date, user_field_last_read(5)})
    want.set(static_cast<std::size_t>(f));
  EXPECT_EQ(r.changed(), want);
}

TEST(RawUserRecord, UnchangedValueIsNoChange) {
  RawUserRecord r(record("JOHN Q PUBLIC"));
  UserRecord u = r.decode();
  r.update(u, UserField::city);  // " " pads back to 24 spaces
  r.update(u, UserField::name);
  EXPECT_FALSE(r.is_changed());
  u.security_level = 21;
  r.update(u, UserField::security_level);
  EXPECT_TRUE(r.is_changed());
  // A change is judged against the bytes first read, not by whether update() was called: going 20,
  // 21, 20 ends as unchanged, and nothing would need writing.
  u.security_level = 20;
  r.update(u, UserField::security_level);
  EXPECT_FALSE(r.is_changed());
}

TEST(UserRecord, EncodeDecodesBack) {
  UserRecord u;
  u.name = "NEW USER";
  u.city = "TAMPA, FL";
  u.password = "PW";
  u.business_phone = "813-555-0100";
  u.home_phone = "813-555-0199";
  u.last_date_on = "920302";
  u.security_level = 10;
  u.times_on = 3;
  u.comment2 = "X";
  u.expiration_date = "000000";
  const auto raw = encode_user_record(u);
  // Checked on the raw byte as well, because an offset wrong in both encoder and decoder would
  // still survive the round trip.
  EXPECT_EQ(raw[107], 10);
  const UserRecord back = decode_user_record(raw);
  EXPECT_EQ(back.name, "NEW USER");
  EXPECT_EQ(back.city, "TAMPA, FL");
  EXPECT_EQ(back.business_phone, "813-555-0100 ");
  EXPECT_EQ(back.comment2, "X" + std::string(29, ' '));
  EXPECT_EQ(back.times_on, 3);
  EXPECT_EQ(back.expiration_date, "000000");
}

// Gives each test its own three-record file. The order matters: SYSOP is record 1, which
// write_back refuses, and the tests change record 2 so that there is a neighbour on both sides to
// check.
class UsersFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("USERS");
    std::string all;
    for (const char* n : {"SYSOP", "JOHN Q PUBLIC", "MARY SMITH"}) {
      const auto r = record(n);
      all.append(r.begin(), r.end());
    }
    write_bytes(path_, all);
  }
  std::string record_in_file(int n) {
    // Record numbers start at 1, so record 2 begins at byte kUsersRecordSize.
    return read_bytes(path_).substr(static_cast<std::size_t>(n - 1) * kUsersRecordSize,
                                    kUsersRecordSize);
  }
  // Reads record n through a UsersFile as the door does at start.
  RawUserRecord read(UsersFile& f, int n) {
    std::vector<std::uint8_t> bytes;
    // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(f.read_record(n, kUsersRecordSize, bytes), UsersError::none);
    return RawUserRecord(bytes);
  }
  TempDir dir_;
  std::string path_;
  ManualClock clock_{DateTime{1992, 3, 2, 7, 0, 0}};
};

TEST_F(UsersFileTest, ReadErrors) {
  UsersFile f;
  EXPECT_EQ(f.open(dir_.file("NOUSERS")), UsersError::open);
  ASSERT_EQ(f.open(path_), UsersError::none);
  std::vector<std::uint8_t> bytes;
  // Numbers below 1 have no offset and fail at the seek; record 4 of 3 can be sought but has no
  // bytes, so it fails at the read. Neither error stops the next read on the same object.
  EXPECT_EQ(f.read_record(0, kUsersRecordSize, bytes), UsersError::seek);
  EXPECT_EQ(f.read_record(4, kUsersRecordSize, bytes), UsersError::read);
  EXPECT_EQ(f.read_record(3, kUsersRecordSize, bytes), UsersError::none);
  EXPECT_EQ(decode_user_record(bytes).name, "MARY SMITH");
  // A record only partly there is a read error, not a record of zeros.
  ::truncate(path_.c_str(), 3 * kUsersRecordSize - 100);
  EXPECT_EQ(f.read_record(3, kUsersRecordSize, bytes), UsersError::read);
}

TEST_F(UsersFileTest, ExitRuleKeepsAChangeMadeOnAnotherNode) {
  UsersFile f;
  ASSERT_EQ(f.open(path_), UsersError::none);
  // This copy is taken before the other node's write, so by the time of write_back its times_on
  // and last_read are stale.
  RawUserRecord r = read(f, 2);
  UserRecord u = r.decode();
  u.security_level = 50;
  r.update(u, UserField::security_level);
  u.comment2 = "VERIFIED";
  r.update(u, UserField::comment2);

  // Meanwhile the BBS on another node counts a call and reads a message.
  std::string other = record_in_file(2);
  other[108] = 0x0D;  // times_on 269
  other[225] = 0x7F;  // last_read entry 0
  {
    std::string all = read_bytes(path_);
    all.replace(kUsersRecordSize, kUsersRecordSize, other);
    write_bytes(path_, all);
  }
  const std::string first = record_in_file(1), third = record_in_file(3);

  ASSERT_EQ(f.write_back(2, r, clock_, 5000), UserWriteResult::written);
  std::string expect = other;
  expect[107] = 50;
  expect.replace(153, 30, "VERIFIED" + std::string(22, ' '));
  // Bit 0 is set in the flags byte as found, here 0x00 to 0x01, so the other flag bits would stay.
  expect[100] = static_cast<char>(expect[100] | 0x01);  // changed by another program
  EXPECT_EQ(record_in_file(2), expect);
  EXPECT_EQ(record_in_file(1), first);
  EXPECT_EQ(record_in_file(3), third);
}

// A write, sync or check that fails puts the record back as it was found,
// so that "not written" is true of the file; only when that fails too is the
// record reported as possibly torn. The undo of a write that went well gives
// the changed fields (and byte 100) their bytes as read, nothing else.
TEST_F(UsersFileTest, FailedWriteIsPutBackAndAWrittenOneCanBeTakenBack) {
  const std::string before = read_bytes(path_);
  struct Case {
    const char* name;
    // Step 1 is the write and step 2 the sync. With through at 0 the put-back still succeeds;
    // INT_MAX keeps the later steps failing, the put-back among them.
    int at, through;
    UserWriteResult result;
  };
  const Case cases[] = {
      {"the write", 1, 0, UserWriteResult::io_error},
      {"the sync", 2, 0, UserWriteResult::io_error},
      {"the sync, and the put-back", 2, INT_MAX, UserWriteResult::io_error_torn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same bytes, since the torn case may leave the record half changed.
    write_bytes(path_, before);
    UsersFile f;
    ASSERT_EQ(f.open(path_), UsersError::none);
    WriteSteps steps;
    steps.at = c.at;
    steps.through = c.through;
    f.set_write_steps(&steps);
    RawUserRecord r = read(f, 2);
    UserRecord u = r.decode();
    u.security_level = 50;
    r.update(u, UserField::security_level);
    EXPECT_EQ(f.write_back(2, r, clock_, 5000), c.result);
    EXPECT_EQ(f.errno_value(), EIO);
    // After io_error_torn the contents are not promised, so they are not compared.
    if (c.result == UserWriteResult::io_error) {
      EXPECT_EQ(read_bytes(path_), before);
    }
  }

  write_bytes(path_, before);
  UsersFile f;
  ASSERT_EQ(f.open(path_), UsersError::none);
  RawUserRecord r = read(f, 2);
  UserRecord u = r.decode();
  u.security_level = 50;
  r.update(u, UserField::security_level);
  ASSERT_EQ(f.write_back(2, r, clock_, 5000), UserWriteResult::written);
  // Shows that the write really changed the file; otherwise the comparison after restore() would
  // prove nothing.
  EXPECT_NE(read_bytes(path_), before);
  // Meanwhile the BBS counts a call: that stays.
  std::string all = read_bytes(path_);
  all[kUsersRecordSize + 108] = 0x0D;
  write_bytes(path_, all);
  // The same r serves for the undo, as it still holds the bytes first read and knows which fields
  // changed. Security goes back from 50 to 20 and byte 100 to 0x00, while the new times_on of 269
  // stays.
  ASSERT_EQ(f.restore(2, r, clock_, 5000), UserWriteResult::written);
  std::string expect = before;
  expect[kUsersRecordSize + 108] = 0x0D;
  EXPECT_EQ(read_bytes(path_), expect);
}

TEST_F(UsersFileTest, RecordGivenToAnotherUserIsNotWritten) {
  UsersFile f;
  ASSERT_EQ(f.open(path_), UsersError::none);
  RawUserRecord r = read(f, 2);
  UserRecord u = r.decode();
  u.security_level = 50;
  r.update(u, UserField::security_level);
  std::string all = read_bytes(path_);
  // Same position and same bytes except for the name, so the name alone must stop the write.
  const auto replaced = record("SOMEONE ELSE");
  all.replace(kUsersRecordSize, kUsersRecordSize, std::string(replaced.begin(), replaced.end()));
  write_bytes(path_, all);
  EXPECT_EQ(f.write_back(2, r, clock_, 5000), UserWriteResult::name_changed);
  EXPECT_EQ(read_bytes(path_), all);
}

TEST_F(UsersFileTest, SysopRecordAndUnchangedRecordAreNotWritten) {
  const std::string before = read_bytes(path_);
  UsersFile f;
  ASSERT_EQ(f.open(path_), UsersError::none);
  RawUserRecord sysop = read(f, 1);
  UserRecord u = sysop.decode();
  // A real change is made so that the refusal comes from the record number and not from there
  // being nothing to write.
  u.security_level = 50;
  sysop.update(u, UserField::security_level);
  EXPECT_EQ(f.write_back(1, sysop, clock_, 5000), UserWriteResult::record_one);
  RawUserRecord untouched = read(f, 2);
  EXPECT_EQ(f.write_back(2, untouched, clock_, 5000), UserWriteResult::not_changed);
  EXPECT_EQ(read_bytes(path_), before);
}

TEST_F(UsersFileTest, LockHeldElsewhereTimesOut) {
  UsersFile f;
  ASSERT_EQ(f.open(path_), UsersError::none);
  RawUserRecord r = read(f, 2);
  UserRecord u = r.decode();
  u.security_level = 50;
  r.update(u, UserField::security_level);

  // Another node holds the record (a second open file description).
  const int other = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // The braces zero the struct, which matters for l_pid: the kernel rejects an F_OFD_SETLK request
  // where it is not 0.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // Locks bytes 100-109 of record 2, which take in both the flags and the security byte. A lock on
  // part of the record is enough to hold off the write.
  fl.l_start = kUsersRecordSize + 100;
  fl.l_len = 10;
  // An OFD lock belongs to the open file description, so it conflicts with f's lock even inside
  // one process. A classic F_SETLK lock belongs to the process and would not conflict here.
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
  const std::string before = read_bytes(path_);
  const auto start = clock_.elapsed_ms();
  EXPECT_EQ(f.write_back(2, r, clock_, 2000), UserWriteResult::lock_timed_out);
  EXPECT_GE(clock_.elapsed_ms() - start, 2000);
  EXPECT_EQ(read_bytes(path_), before);
  ::close(other);
  // Closing the other descriptor drops its lock. The timeout left the change pending in r, so the
  // same call can simply be made again.
  EXPECT_EQ(f.write_back(2, r, clock_, 2000), UserWriteResult::written);
}

}  // namespace
}  // namespace kestro
