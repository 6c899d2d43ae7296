// Start-up and shut-down of a visit: the error numbers, the port option, the
// local visit, the event adjustment, the write-backs of PCBOARD.SYS and the
// USERS record byte for byte, the exit messages and the single run.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "formats/bytes.h"
#include "platform/break_signal.h"
#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

using rt_test::count_of;
using rt_test::read_bytes;
using rt_test::write_bytes;

// Tests that need nothing special call start() or start_ok(). The others call write_board(),
// change files or flags, then make_runtime() and door_startup() themselves. Changes to drop must
// come before the board is written, as that carries them into PCBOARD.SYS.
class StartupTest : public rt_test::VisitTest {};

// Each case begins with a good board and spoils one thing, so the number returned belongs to that
// step of start-up. The order of the steps matters: USERS is read before the port option is
// parsed, so the port cases need a readable record.
TEST_F(StartupTest, ErrorNumbers) {
  struct Case {
    const char* name;
    // Receives the three door_startup arguments by reference (drop path, USERS path, port option),
    // so a case can spoil either an argument or a file on disk.
    std::function<void(StartupTest&, std::string&, std::string&, std::string&)> setup;
    StartupError expected;
  };
  const Case cases[] = {
      {"unknown drop-file name",
       [](StartupTest& t, std::string& d, std::string&, std::string&) { d = t.dir + "/CALLER.TXT"; },
       StartupError::kUnknownBbsFile},
      {"drop file missing",
       [](StartupTest& t, std::string& d, std::string&, std::string&) {
         ::unlink(t.drop_path().c_str());
         d = t.drop_path();
       },
       StartupError::kOpenSystemFile},
      {"blank caller fields",
       [](StartupTest& t, std::string&, std::string&, std::string&) {
         // Blanks 20 bytes from offset 9, part of the range that a logged-off shut-down leaves
         // blank. The file still opens, so the error is about its content.
         std::string b = read_bytes(t.drop_path());
         std::fill(b.begin() + 9, b.begin() + 29, ' ');
         write_bytes(t.drop_path(), b);
       },
       StartupError::kReadSystemFile},
      {"USERS missing",
       [](StartupTest& t, std::string&, std::string& u, std::string&) { u = t.dir + "/NOUSERS"; },
       StartupError::kOpenUsersFile},
      {"record number 0",
       [](StartupTest& t, std::string&, std::string&, std::string&) {
         // The board was already written when setup runs, so it has to be written again. The
         // runtime reads the file only in door_startup and sees the new number.
         t.drop.user_record_number = 0;
         t.write_board();
       },
       StartupError::kInvalidUserRecord},
      {"record beyond the file",
       [](StartupTest& t, std::string&, std::string&, std::string&) {
         // A well-formed number past the end of USERS fails in the read, whereas 0 is refused as a
         // number.
         t.drop.user_record_number = 9;
         t.write_board();
       },
       StartupError::kReadUserRecord},
      {"port option with one colon",
       [](StartupTest&, std::string&, std::string&, std::string& p) { p = "PORT:2F8"; },
       StartupError::kPortSyntax},
      {"port option IRQ 9",
       [](StartupTest&, std::string&, std::string&, std::string& p) { p = "port:2f8:9"; },
       StartupError::kPortSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_board();
    make_runtime();
    std::string d = drop_path(), u = users_path(), p;
    c.setup(*this, d, u, p);
    EXPECT_EQ(rt->door_startup(d, u, p), c.expected);
    // started_ is set only at the very end of door_startup, so after any of these errors
    // door_shutdown would return at once and write nothing.
    EXPECT_FALSE(rt->started());
    reset();
  }
}

TEST_F(StartupTest, PortOptionGivesAddressAndIrq) {
  // Lower case works because door_startup converts the option to upper case before parsing it.
  ASSERT_EQ(start("port:2f8:3"), StartupError::kNone);
  EXPECT_EQ(rt->port_base(), 0x2F8);
  EXPECT_EQ(rt->port_irq(), 3);
  EXPECT_TRUE(rt->port_active());
}

// With no port option given, choose_port falls back on com_port: COM2 means address 2F8 and IRQ 3.
TEST_F(StartupTest, DropFileComPortGivesStandardPort) {
  drop.com_port = 2;
  drop.com_port_digit = '2';
  ASSERT_EQ(start(), StartupError::kNone);
  EXPECT_EQ(rt->port_base(), 0x2F8);
  EXPECT_EQ(rt->port_irq(), 3);
}

TEST_F(StartupTest, UsersPathIsAPortOptionOnlyWhenItStartsWithPort) {
  // A USERS file in a directory whose name holds PORT is a path.
  const std::string portal = dir + "/PORTAL";
  ASSERT_EQ(::mkdir(portal.c_str(), 0700), 0);
  write_board();
  std::filesystem::rename(users_path(), portal + "/USERS");
  make_runtime();
  EXPECT_EQ(rt->door_startup(drop_path(), portal + "/USERS", ""), StartupError::kNone);
  // The address comes from the drop file's COM port, which shows that PORTAL in the path was not
  // read as an option.
  EXPECT_EQ(rt->port_base(), 0x3F8);

  // In place of the USERS path, "PORT:" stands for the port option.
  reset();
  write_board();
  make_runtime();
  // Without this, start-up would try to open "PORT:2F8" as the USERS file and fail before it
  // reached the port option. The syntax error below then proves that the text was parsed as an
  // option.
  rt->read_users = false;
  EXPECT_EQ(rt->door_startup(drop_path(), "PORT:2F8", ""), StartupError::kPortSyntax);
}

// An 'L' anywhere in connect_speed makes the visit local. The option given here would be a syntax
// error on a remote visit, so kNone shows that it was never parsed.
TEST_F(StartupTest, LocalVisitOpensNoPortAndIgnoresPortOption) {
  drop.connect_speed = "Local";
  ASSERT_EQ(start("PORT:2F8"), StartupError::kNone);
  EXPECT_TRUE(rt->local_visit);
  EXPECT_FALSE(rt->port_active());
  rt->door_print("Hello");
  EXPECT_EQ(line->written(), "");
  EXPECT_EQ(row(console.screen().cursor_row()), "Hello");
}

// A missing carrier is not a start-up error: door_startup still returns kNone, but with
// exit_pending and remote_off set, so that the door leaves through the normal shut-down.
TEST_F(StartupTest, NoCarrierAtStartEndsAtFirstCheck) {
  write_board();
  make_runtime();
  line->set_dcd(false);
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_TRUE(rt->remote_off);
  EXPECT_FALSE(line->dtr());
}

TEST_F(StartupTest, EventAdjustment) {
  struct Case {
    bool slide;
    int left_before, event_minutes_away, left_after;
    bool text_shown;
  };
  // The clock stands at 14:00 and the event at 14:20. 45 minutes are cut to 20, a sliding event
  // leaves them alone, and 15 already fit.
  const Case cases[] = {
      {false, 45, 20, 20, true},
      {true, 45, 20, 45, false},
      {false, 15, 20, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slide " << c.slide << " left " << c.left_before);
    drop.event_active = true;
    drop.event_slide = c.slide;
    drop.minutes_left = c.left_before;
    // The minutes need two digits, because hhmm_minutes reads fixed positions: "14:5" would count
    // as 14:50.
    drop.event_time = "14:" + std::to_string(c.event_minutes_away);
    ASSERT_EQ(start(), StartupError::kNone);
    EXPECT_EQ(rt->drop().minutes_left, c.left_after);
    EXPECT_EQ(count_of(line->written(), "Time adjusted due to upcoming event") != 0, c.text_shown);
    reset();
  }
}

TEST_F(StartupTest, StatusLineShowsCaller) {
  start_ok();
  // The window covers rows 0 to 22, which keeps scrolling text off the status rows 23 and 24.
  EXPECT_EQ(console.screen().window_bottom(), 22);
  const std::string r24 = row(23);
  SCOPED_TRACE(r24);
  EXPECT_EQ(r24.substr(0, 2), "1 ");
  // The drop file's name keeps the blank after its second word.
  EXPECT_NE(r24.find("(14400) JOHN DOE  - SPRINGFIELD, IL"), std::string::npos);
  EXPECT_EQ(r24.substr(68, 11), "14:00 13:55");
  // Bright cyan on black for the first column, black on light grey for the caller's part.
  EXPECT_EQ(console.screen().attr_at(23, 0), 0x0B);
  EXPECT_EQ(console.screen().attr_at(23, 5), 0x70);
  const std::string r25 = row(24);
  EXPECT_EQ(r25.substr(0, 14), "04/01/92  Sec=");
  EXPECT_EQ(r25.substr(44, 10), "ALT-H=Help");
}

// ---- Shut-down --------------------------------------------------------------------

TEST_F(StartupTest, ShutdownWritesMinutesLeftAndCreditOnly) {
  start_ok();
  const std::string before = read_bytes(drop_path());
  clock.advance_seconds(10 * 60);
  rt->door_add_minutes(7);
  const ShutdownReport r = rt->door_shutdown();
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.ok());
  const std::string after = read_bytes(drop_path());
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Credit is at 78-79 and minutes left at 109-110, low byte first. These four bytes are left
    // out of the comparison, and the low ones are checked below.
    if (i == 78 || i == 79 || i == 109 || i == 110) continue;
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  // The 7 added minutes go into the credit field alone; door_minutes_left does not count them, so
  // the other field holds 50 and not 57.
  EXPECT_EQ(static_cast<uint8_t>(after[78]), 7);
  EXPECT_EQ(static_cast<uint8_t>(after[109]), 50);  // 60 minutes less 10 used
}

TEST_F(StartupTest, LoggedOffCallerLeavesBlankFields) {
  start_ok();
  const std::string before = read_bytes(drop_path());
  // Reason 5 makes shut-down blank the caller instead of writing minutes and credit.
  rt->exit_reason = 5;
  (void)rt->door_shutdown();
  const std::string after = read_bytes(drop_path());
  EXPECT_EQ(after.substr(0, 9), before.substr(0, 9));
  EXPECT_EQ(after.substr(9, 119), std::string(119, ' '));
}

TEST_F(StartupTest, UserUpdateWritesOnlyTheChangedField) {
  start_ok();
  const std::string before = read_bytes(users_path());
  rt->user().security_level = 20;
  // This patches only the record held in memory. The file changes in door_shutdown, which writes
  // the record because door_user_write has not done so.
  EXPECT_EQ(rt->door_user_update(UserField::security_level), 0);
  (void)rt->door_shutdown();
  const std::string after = read_bytes(users_path());
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Record 2 starts at 400, and the security level is byte 107 within it.
    if (i == 400 + 107) {
      EXPECT_EQ(static_cast<uint8_t>(after[i]), 20);
    } else if (i == 400 + kUserFlagsOffset) {
      continue;  // the changed-record bit for PCBoard
    } else {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

// The update itself succeeds, since it touches memory only. The write-back then answers
// record_one, which counts as success, so no error is reported either.
TEST_F(StartupTest, SysopRecordIsNeverWritten) {
  drop.user_record_number = 1;
  start_ok();
  const std::string before = read_bytes(users_path());
  rt->user().security_level = 5;
  EXPECT_EQ(rt->door_user_update(UserField::security_level), 0);
  (void)rt->door_shutdown();
  EXPECT_EQ(read_bytes(users_path()), before);
}

// Shut-down under a file-size limit of 0 bytes: the system refuses every
// write-back with EFBIG, as a full or failing disk would.
ShutdownReport shutdown_refusing_writes(DoorRuntime& rt) {
  struct rlimit old {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit none = old;
  // Only the soft limit is lowered, so the process can raise it again without privileges.
  none.rlim_cur = 0;
  // The default action of SIGXFSZ ends the process; with the signal ignored, the write call fails
  // and returns an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  ShutdownReport r = rt.door_shutdown();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  return r;
}

TEST_F(StartupTest, FailedWriteBackIsReported) {
  start_ok();
  // A real change is needed, because a write-back that answers not_changed counts as success.
  rt->user().security_level = 30;
  ASSERT_EQ(rt->door_user_update(UserField::security_level), 0);
  const ShutdownReport r = shutdown_refusing_writes(*rt);
  EXPECT_TRUE(r.user_write_failed);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.detail.find(users_path()), std::string::npos);
  bool shown = false;
  // Later output may scroll the text, so the whole window above the status rows is searched.
  for (int i = 0; i < 23; ++i) shown |= row(i).find("Error writing user record") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(StartupTest, FailedDropFileWriteBackIsReported) {
  write_board();
  make_runtime();
  // Leaves PCBOARD.SYS as the only file to write back, so the failure can come from nowhere else.
  rt->read_users = false;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  const ShutdownReport r = shutdown_refusing_writes(*rt);
  EXPECT_TRUE(r.drop_write_failed);
  // Only the file name is looked for, since the runtime keeps the drop path in upper case and the
  // directory may not match.
  EXPECT_NE(r.detail.find("PCBOARD.SYS"), std::string::npos);
  bool shown = false;
  for (int i = 0; i < 23; ++i) shown |= row(i).find("Unable to write back") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(StartupTest, ShutdownRunsOnce) {
  start_ok();
  EXPECT_TRUE(rt->door_shutdown().ran);
  // Emptied so that a second exit message would show up.
  line->clear_written();
  EXPECT_FALSE(rt->door_shutdown().ran);
  EXPECT_EQ(line->written(), "");
}

TEST_F(StartupTest, ExitMessageGoesToBothSides) {
  start_ok();
  rt->exit_messages = {"back", "carrier", "timeout", "sysop", "time", "bye"};
  rt->exit_color = 15;
  rt->exit_reason = 3;
  (void)rt->door_shutdown();
  // The colour sequence is sent only to a caller with ANSI; colour 15 becomes bold white. The text
  // is entry 3, chosen by exit_reason.
  EXPECT_EQ(line->written(), "\r\n\x1b[1;37msysop");
  EXPECT_TRUE(line->is_closed());
}

TEST_F(StartupTest, CarrierLossShowsMessageLocallyAndHangsUp) {
  start_ok();
  rt->exit_messages = {"back", "carrier", "timeout", "sysop", "time", "bye"};
  line->set_dcd(false);
  while (!rt->exit_pending) {
    clock.advance_ms(55);
    rt->door_poll();
  }
  // The reason is already set by door_poll, before shut-down sets it again for a lost caller.
  EXPECT_EQ(rt->exit_reason, 1);
  line->clear_written();
  (void)rt->door_shutdown();
  // Nothing but the modem's hang-up command reaches the line.
  EXPECT_EQ(line->written(), "ATH1\r");
  bool dtr_dropped = false;
  // The recorded events are searched, so a drop of DTR counts even if the signal was raised again
  // later.
  for (const LineEvent& e : line->events()) {
    if (e.kind == LineEvent::Kind::dtr && !e.on) dtr_dropped = true;
  }
  EXPECT_TRUE(dtr_dropped);
  bool shown = false;
  for (int i = 0; i < 23; ++i) shown |= row(i).find("carrier") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(StartupTest, CtrlBreakSetsExitPendingOnly) {
  start_ok();
  request_break();
  rt->door_poll();
  EXPECT_TRUE(rt->exit_pending);
  // Reason 0 selects the ordinary return message at shut-down.
  EXPECT_EQ(rt->exit_reason, 0);
}

TEST_F(StartupTest, OldLayoutComputesMinutesLeftAndNeverWritesUsers) {
  // An old-layout PCBOARD.SYS, built by hand: logged on 13:30 with 60
  // minutes allowed, at 14:00 the caller has 30 left.
  std::vector<uint8_t> sys(128, ' ');
  const MutableBytes b(sys);
  for (size_t off : {0, 2, 4, 6}) {
    b[off] = ' ';
    b[off + 1] = '0';
  }
  put_padded(b, 10, 4, "2400");
  put_padded(b, 14, 25, "OLD TIMER");
  put_padded(b, 41, 15, "OLD");
  put_u16le(b, 56, 'Y');
  put_padded(b, 58, 12, "PW");
  put_u16le(b, 70, 2);
  // 3600 seconds are the 60 minutes allowed.
  put_mbf_single(b, 76, 3600.0);
  put_padded(b, 84, 5, "13:30");
  put_i16le(b, 119, 4);
  b[125] = 0;
  // Supplies the USERS file; its PCBOARD.SYS is replaced on the next line.
  write_board();
  write_bytes(drop_path(), std::string(sys.begin(), sys.end()));
  // 256-byte records: record 2 starts at 256.
  std::string users = read_bytes(users_path());
  // Two records of 256 bytes, so that record 2 can be read in full.
  users.resize(512, ' ');
  write_bytes(users_path(), users);
  const std::string users_before = read_bytes(users_path());
  make_runtime();
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  ASSERT_EQ(rt->drop().drop_kind, DropKind::pcboard_old);
  EXPECT_EQ(rt->drop().minutes_left, 30);
  EXPECT_EQ(rt->door_user_update(UserField::security_level), 1);
  rt->door_add_minutes(3);
  (void)rt->door_shutdown();
  const std::string after = read_bytes(drop_path());
  // Start-up moves the 4 found into original_credit and clears credit_minutes; shut-down adds the
  // 3 and writes 7.
  EXPECT_EQ(static_cast<uint8_t>(after[119]), 7);  // credit found plus the minutes added
  EXPECT_EQ(after.substr(100, 19), std::string(sys.begin() + 100, sys.begin() + 119));
  EXPECT_EQ(read_bytes(users_path()), users_before);
}

TEST_F(StartupTest, TextDropFileIsNeverWrittenBack) {
  const std::string path = dir + "/DOOR.SYS";
  const std::string text = rt_test::door_sys_text();
  write_bytes(path, text);
  write_board();
  make_runtime();
  ASSERT_EQ(rt->door_startup(path, users_path(), ""), StartupError::kNone);
  // door_startup turns read_users off for text drop files, so the USERS path is ignored and the
  // update below is refused with 1.
  EXPECT_FALSE(rt->read_users);
  EXPECT_EQ(rt->door_user_update(UserField::security_level), 1);
  (void)rt->door_shutdown();
  EXPECT_EQ(read_bytes(path), text);
}

}  // namespace
}  // namespace kestro
