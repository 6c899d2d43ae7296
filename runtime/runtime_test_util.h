// A whole visit in a test: a temporary board directory with PCBOARD.SYS and
// USERS, a manual clock, a memory console and a scripted line handed to a
// DoorRuntime. Tests change `drop` / `caller` before start() to shape the
// files, then drive the visit with keys, line bytes and the clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "platform/program_exit.h"
#include "line/scripted_line.h"
#include "runtime/door_runtime.h"

namespace kestro::rt_test {

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline size_t count_of(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// A 31-line DOOR.SYS for a remote caller on COM1 with ANSI.
inline std::string door_sys_text() {
  const char* lines[] = {"COM1:", "2400", "8", "3", "38400", "Y", "N", "N", "N", "JANE ROE",
                         "TOWN", "555-1212", "555-1313", "PASS", "20", "5", "01-02-92", "", "45",
                         "GR", "23", "N", "", "", "12-31-93", "7", "Z", "", "", "", ""};
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}

class VisitTest : public ::testing::Test {
 public:
  // Wednesday 1 April 1992, 14:00:00.
  static DateTime start_time() {
    DateTime t;
    t.year = 1992;
    t.month = 4;
    t.day = 1;
    t.hour = 14;
    return t;
  }

  void SetUp() override {
    (void)take_break_request();
    char tmpl[] = "/tmp/kestro-rt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    drop = DropInfo{};
    caller = UserRecord{};
    sysop = UserRecord{};
    drop.screen_on = true;
    drop.caller_ansi = true;
    drop.dte_speed = "38400";
    drop.connect_speed = "14400";
    drop.user_record_number = 2;
    drop.first_name = "JOHN";
    drop.full_name = "JOHN DOE";
    drop.drop_password = "SECRET";
    drop.prior_minutes_used = 5;
    drop.logon_time = "13:55";
    drop.original_credit = 0;
    drop.minutes_left = 60;
    drop.node_number = "1";
    drop.event_time = "03:00";
    drop.event_active = false;
    drop.com_port = 1;
    drop.com_port_digit = '1';
    caller.name = "JOHN DOE";
    caller.city = "SPRINGFIELD, IL";
    caller.password = "SECRET";
    caller.security_level = 10;
    caller.user_page_length = 23;
    caller.expiration_date = "930101";
    sysop.name = "SYSOP";
    sysop.city = "HERE";
    sysop.security_level = 110;
  }

  void TearDown() override {
    rt.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    (void)take_break_request();
  }

  // A fresh board and runtime, for the next case of a table.
  void reset() {
    TearDown();
    console = MemoryConsole();
    clock = ManualClock(start_time());
    SetUp();
  }

  std::string drop_path() const { return dir + "/PCBOARD.SYS"; }
  std::string users_path() const { return dir + "/USERS"; }

  // Writes PCBOARD.SYS and USERS (record 1 the sysop, record 2 the caller).
  void write_board() {
    const std::vector<uint8_t> sys = encode_pcboard_sys_new(drop);
    write_bytes(drop_path(), std::string(sys.begin(), sys.end()));
    const auto r1 = encode_user_record(sysop);
    const auto r2 = encode_user_record(caller);
    std::string users(r1.begin(), r1.end());
    users.append(r2.begin(), r2.end());
    write_bytes(users_path(), users);
  }

  void make_runtime() {
    auto scripted = std::make_unique<ScriptedLine>(clock);
    line = scripted.get();
    rt = std::make_unique<DoorRuntime>(clock, console, ending, std::move(scripted));
    rt->read_users = true;
    rt->hangup_on_loss = true;
  }

  // Writes the board and starts a visit.
  StartupError start(const std::string& port_option = "") {
    write_board();
    make_runtime();
    return rt->door_startup(drop_path(), users_path(), port_option);
  }

  // Starts and expects success; clears what start-up wrote to the line.
  void start_ok() {
    ASSERT_EQ(start(), StartupError::kNone);
    line->clear_written();
  }

  std::string row(int r) { return console.screen().row_text(r); }

  ManualClock clock{start_time()};
  MemoryConsole console;
  ProgramEnd ending;
  ScriptedLine* line = nullptr;
  std::unique_ptr<DoorRuntime> rt;
  std::string dir;
  DropInfo drop;
  UserRecord caller;
  UserRecord sysop;
};

}  // namespace kestro::rt_test
