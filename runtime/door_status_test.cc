// The status rows and the sysop's keys: the three modes and the minute's
// refresh, F8, F9, the BBS switches and the sysop flag (and what DOOR.SYS
// leaves out), chat, the shell and door_run_program.
#include <sys/stat.h>

#include <algorithm>

#include "terminal/keys.h"
#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

using rt_test::count_of;
using rt_test::read_bytes;
using rt_test::write_bytes;

// Drives the door runtime with sysop keys and a scripted caller line under a controlled clock,
// then checks what reaches the local screen's cells, the caller's line and the drop file. The
// runtime has to be started before a key is pressed, and the tests that read the drop file shut
// the door down first. Screen rows are zero-based here, so the two status rows are 23 and 24.
class StatusTest : public rt_test::VisitTest {
 public:
  // The sysop function runs inside this one poll, so chat or a shell would have to end before
  // press returns.
  void press(PcKey key) {
    console.push_key(key);
    rt->door_poll();
  }
};

TEST_F(StatusTest, AltHCyclesModesAndTheMinuteBringsCallerInfoBack) {
  start_ok();
  // The row holds the time as well as the caller, so the later comparison needs the clock to stay
  // within the same minute.
  const std::string info = row(23);
  press(extended_key(scan::kAltH));
  EXPECT_EQ(row(23), "1  Alt ->  N=Next X=DOS H=Com port status");
  EXPECT_EQ(row(24), "   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
  press(extended_key(scan::kAltH));
  // The node "1", a blank and the 16 characters of the speed text fill columns 0 to 17; the next
  // field is placed at column 19.
  EXPECT_EQ(row(23).substr(0, 18), "1  DTE Baud: 38400");
  EXPECT_EQ(row(23).substr(19, 12), " ErrCorr: No");
  // The digits are patched in at offsets 6 and 13 of the field, and the CTS digit is the inverse
  // of the blocked state.
  EXPECT_EQ(row(23).substr(49, 14), " CTS: 1 DCD: 1");
  EXPECT_EQ(row(24).substr(2, 16), " Carrier : 14400");
  EXPECT_EQ(row(24).substr(19, 20), " Uart   : 8250/16450");
  EXPECT_EQ(row(24).substr(49, 14), " DSR: 1 DTR: 1");
  press(extended_key(scan::kAltH));
  EXPECT_EQ(row(23), info);

  press(extended_key(scan::kAltH));
  EXPECT_EQ(rt->status_mode(), 2);
  // More than 60 seconds crosses a minute boundary whatever the starting second, which brings mode
  // 1 back.
  clock.advance_seconds(62);
  (void)rt->door_getkey();
  EXPECT_EQ(rt->status_mode(), 1);
  // The node and its blank take 2 columns and the caller text is padded to 67 - 1 = 66, so the
  // time starts at column 68.
  EXPECT_EQ(row(23).substr(68, 5), "14:01");
}

TEST_F(StatusTest, PortStatusShowsFlowAndQueueFull) {
  start_ok();
  // This byte is XOFF. The poll takes it in before the keys, so the pause is already set when mode
  // 3 is drawn.
  line->feed("\x13");
  rt->door_poll();
  press(extended_key(scan::kAltH));
  press(extended_key(scan::kAltH));
  EXPECT_EQ(row(24).substr(66, 4), "FLOW");
  EXPECT_EQ(console.screen().attr_at(24, 66), 0xF0);
}

TEST_F(StatusTest, F8SendsTheCallerBackDuringAPrompt) {
  start_ok();
  console.push_keys("ab");
  console.push_key(function_key(8));
  // No Enter is queued after "ab", so the prompt returns because F8 sets exit_pending.
  rt->door_input();
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 3);
  // Drops the prompt's output, leaving just what the shutdown sends to be searched.
  line->clear_written();
  (void)rt->door_shutdown();
  EXPECT_NE(line->written().find("Sysop has requested your return to the board..."),
            std::string::npos);
}

TEST_F(StatusTest, F9SwitchesTheLocalScreen) {
  start_ok();
  rt->door_print("before");
  press(function_key(9));
  EXPECT_FALSE(rt->screen_on);
  // Switching off widens the scroll window to the whole screen before clearing, so the status rows
  // are blanked too.
  for (int r = 0; r < 25; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  rt->door_print("hidden");
  EXPECT_EQ(line->written(), "beforehidden");
  for (int r = 0; r < 25; ++r) EXPECT_EQ(row(r), "");
  press(function_key(9));
  EXPECT_TRUE(rt->screen_on);
  EXPECT_EQ(row(0), "<Screen Display On>");
  EXPECT_NE(row(24).find("ALT-H=Help"), std::string::npos);
  (void)rt->door_shutdown();
  EXPECT_EQ(read_bytes(drop_path()).substr(0, 2), "-1");
}

TEST_F(StatusTest, SwitchesReachPcboardSys) {
  start_ok();
  press(function_key(3));
  press(function_key(4));
  press(function_key(7));
  EXPECT_TRUE(rt->drop().printer_on);
  // The letters come in the drawing code's fixed order, not the order in which the keys were
  // pressed.
  EXPECT_NE(row(24).find("(A)(B)(P)"), std::string::npos);
  press(function_key(4));
  EXPECT_NE(row(24).find("(A)(P)"), std::string::npos);
  (void)rt->door_shutdown();
  // Each switch takes two characters. The page bell, toggled twice, reads " 0" between the two
  // that were left on.
  EXPECT_EQ(read_bytes(drop_path()).substr(2, 6), "-1 0-1");
}

TEST_F(StatusTest, CallerAlarmSilencesTheWarningSpeaker) {
  start_ok();
  press(function_key(7));
  const uint64_t bells = console.screen().bell_count();
  rt->door_set_timeouts(1, 5);
  // Time moves 100 ms per poll instead of in one jump, so the timer work runs along the way as it
  // would during a visit.
  while (clock.elapsed_ms() < 62000) {
    clock.advance_ms(100);
    rt->door_poll();
  }
  EXPECT_EQ(console.screen().bell_count(), bells);  // no speaker
  EXPECT_EQ(count_of(line->written(), "\a"), 1u);    // the caller still hears it
}

TEST_F(StatusTest, SysopFlag) {
  start_ok();
  press(extended_key(scan::kAltN));
  EXPECT_EQ(console.screen().char_at(23, 73), 'N');
  EXPECT_EQ(console.screen().attr_at(23, 73), 0xF0);
  // The toggle compares the letter with the cell on the screen: a different letter replaces it,
  // the same letter blanks it.
  press(extended_key(scan::kAltX));
  EXPECT_EQ(console.screen().char_at(23, 73), 'X');
  press(extended_key(scan::kAltX));
  EXPECT_EQ(console.screen().char_at(23, 73), ' ');
  press(extended_key(scan::kAltN));
  // A redraw keeps the flag in its place.
  rt->door_status_draw();
  EXPECT_EQ(console.screen().char_at(23, 73), 'N');
  (void)rt->door_shutdown();
  // Four two-character switches fill bytes 0 to 7, which puts the flag at byte 8.
  EXPECT_EQ(read_bytes(drop_path())[8], 'N');
}

TEST_F(StatusTest, DoorSysLeavesTheBbsSwitchesToTheDoor) {
  const std::string path = dir + "/DOOR.SYS";
  write_bytes(path, rt_test::door_sys_text());
  write_board();
  make_runtime();
  ASSERT_EQ(rt->door_startup(path, users_path(), ""), StartupError::kNone);
  for (uint8_t key : {scan::kF3, scan::kF4, scan::kF7, scan::kAltN, scan::kAltX}) {
    SCOPED_TRACE(key);
    console.push_key(extended_key(key));
    DoorKey k = 0;
    for (int i = 0; i < 3 && k == 0; ++i) k = rt->door_getkey();
    // sysop_key declines these keys for DOOR.SYS, so the door receives them with the scan value in
    // the high byte and zero in the low byte.
    EXPECT_EQ(k, key << 8);
    EXPECT_EQ(rt->scan_code, key << 8);
  }
  EXPECT_FALSE(rt->drop().printer_on);
  // F8 still works.
  press(function_key(8));
  EXPECT_EQ(rt->exit_reason, 3);
}

TEST_F(StatusTest, Chat) {
  start_ok();
  rt->prompt_messages[3] = "CHAT ON";
  rt->prompt_messages[4] = "CHAT OFF";
  // Everything is queued before the single poll, because run_chat loops inside it until it meets
  // the Esc.
  console.push_key(function_key(10));
  console.push_keys("hi\r");
  console.push_key(PcKey{kEscChar, scan::kEsc});
  line->feed("yo");
  rt->door_poll();
  const std::string w = line->written();
  EXPECT_NE(w.find("CHAT ON\r\n"), std::string::npos);
  EXPECT_NE(w.find("CHAT OFF"), std::string::npos);
  // The 9 is the length of "CHAT ON" plus its carriage return and line feed.
  const size_t from = w.find("CHAT ON\r\n") + 9;
  const std::string between = w.substr(from, w.find("\x1b[2JCHAT OFF") - from);
  // Both sides' keys are echoed once each; Enter gets its line feed.
  std::string sorted = between;
  // Chat takes at most one key from each side per pass, so the two sides interleave; sorting makes
  // the check independent of that order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "\n\rhioy");
  EXPECT_NE(between.find("\r\n"), std::string::npos);
}

TEST_F(StatusTest, CallerBytesInChatAreShownNotInterpreted) {
  start_ok();
  console.push_key(function_key(10));
  line->feed("\x1b[2J\x1b[1;1Hx");
  std::vector<std::string> during;  // the local screen just before the sysop ends the chat
  // The rows must be captured while chat is open, since leaving it clears the screen. Idle passes
  // sleep 20 ms each, which carries the clock to this callback.
  line->at(clock.monotonic_ms() + 1000, [&](ScriptedLine&) {
    for (int r = 0; r < 25; ++r) during.push_back(row(r));
    console.push_key(PcKey{kEscChar, scan::kEsc});
  });
  rt->door_poll();
  // Guards the indexing below and shows that the callback ran once.
  ASSERT_EQ(during.size(), 25u);
  // The caller's escape sequences are his terminal's keys, not text: they
  // neither clear the local screen nor move its cursor, nor are they shown
  // as characters; what he types around them is, and the status rows stay.
  EXPECT_EQ(during[0], "Press (ESC) to end chat mode. Sysop chat active.");
  EXPECT_EQ(during[1], "x");
  EXPECT_NE(during[24].find("ALT-H=Help"), std::string::npos);
}

TEST_F(StatusTest, ShellSuspendsTheTimerAndRedraws) {
  start_ok();
  std::vector<std::string> ran;
  rt->set_program_runner([&](const std::string& program, const std::vector<std::string>& args,
                             bool interactive) {
    ran.push_back(program + (interactive ? " interactive" : "") + " " +
                  std::to_string(args.size()));
    // Overwrites a status row as a real program might, so the redraw after the return can be seen.
    console.screen().write_text(23, 0, "program wrote here", 0x07);
    clock.advance_seconds(10 * 60);  // a long session in the shell
    return 0;
  });
  ::setenv("COMSPEC", "/bin/sh", 1);
  press(function_key(5));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], "/bin/sh interactive 0");
  EXPECT_TRUE(console.suspended() == false && console.suspend_count() == 1);
  EXPECT_EQ(row(23).substr(0, 2), "1 ");  // rows drawn again
  // Gives the timer work a chance to act on the ten-minute jump.
  rt->door_poll();
  EXPECT_FALSE(rt->exit_pending);  // the ten minutes are not counted as idle
  const std::string w = line->written();
  EXPECT_NE(w.find("Sysop has exited to DOS, please standby ..."), std::string::npos);
  EXPECT_NE(w.find("Sysop has returned. Thanks for waiting. "), std::string::npos);
}

TEST_F(StatusTest, RunProgramSplitsTheArgumentText) {
  start_ok();
  const std::string program = dir + "/NODETALY.EXE";
  // The file must exist, because the lower-case name without extension is resolved against the
  // directory.
  write_bytes(program, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  std::string got_program;
  std::vector<std::string> got_args;
  rt->set_program_runner([&](const std::string& p, const std::vector<std::string>& a, bool) {
    got_program = p;
    got_args = a;
    return 3;
  });
  EXPECT_EQ(rt->door_run_program(dir + "/nodetaly", "1  /U  /C:2"), 3);
  EXPECT_EQ(got_program, program);
  EXPECT_EQ(got_args, (std::vector<std::string>{"1", "/U", "/C:2"}));
}

TEST_F(StatusTest, RunProgramReallyRuns) {
  start_ok();
  const std::string program = dir + "/EXIT7";
  write_bytes(program, "#!/bin/sh\nexit 7\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  EXPECT_EQ(rt->door_run_program(program, ""), 7);
  // A name that cannot be found is still passed on to be run, and the failed start is reported as
  // -1.
  EXPECT_EQ(rt->door_run_program(dir + "/NOT-THERE", ""), -1);
}

}  // namespace
}  // namespace kestro
