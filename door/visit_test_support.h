// The fixture of the door's whole local visits, in-process: a sample board in
// a temporary directory, a scripted local keyboard (PacedConsole over a
// MemoryConsole), a ManualClock, and a recorder in place of NODETALY.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/test_files.h"
#include "formats/users_record.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "line/scripted_line.h"
#include "sample/sample_board.h"
#include "formats/door_config.h"

namespace kestro::visit_testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A scripted keyboard that types like a person: the next key is there only
// once the door has waited (the clock moved) since the last one. Showing a
// screen polls for Ctrl-K and drops any other key it finds, as the BBS
// screens always did, so keys typed ahead of a screen would be lost.
class PacedConsole final : public Console {
 public:
  explicit PacedConsole(const Clock& clock) : clock_(clock), last_ms_(clock.monotonic_ms()) {}
  TextScreen& screen() override { return inner_.screen(); }
  std::optional<PcKey> poll_key() override {
    if (inner_.keys_waiting() == 0) return std::nullopt;
    if (given_ && clock_.monotonic_ms() == last_ms_) return std::nullopt;
    given_ = true;
    last_ms_ = clock_.monotonic_ms();
    const std::optional<PcKey> key = inner_.poll_key();
    if (const auto it = hooks_.find(++handed_); it != hooks_.end()) it->second();
    return key;
  }
  bool input_ended() const override { return inner_.input_ended(); }
  // Every row the screen has shown, once each, so that a test can ask
  // whether a text appeared at some point of the visit.
  void refresh() override {
    // Idle waits refresh every 20 ms of the manual clock: look only at a
    // screen that changed.
    if (inner_.screen().change_count() == seen_changes_) return;
    seen_changes_ = inner_.screen().change_count();
    for (int r = 0; r < kScreenRows; ++r) {
      std::string row = inner_.screen().row_text(r);
      if (seen_set_.insert(row).second) seen_.push_back(std::move(row));
    }
  }
  // Runs `action` when the n-th key (from 1) is handed to the door.
  void at_key(size_t n, std::function<void()> action) { hooks_[n] = std::move(action); }
  std::string dump() const {
    std::string out;
    for (const std::string& row : seen_) out += row + "\n";
    return out;
  }
  bool showed(std::string_view text) const {
    for (const std::string& row : seen_)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // A row that was shown exactly so (trailing blanks aside).
  bool showed_row(std::string_view text) const {
    for (const std::string& row : seen_)
      if (row == text) return true;
    return false;
  }
  void suspend() override {}
  void resume() override {}
  bool is_terminal() const override { return false; }
  MemoryConsole& inner() { return inner_; }

 private:
  const Clock& clock_;
  MemoryConsole inner_;
  std::set<std::string> seen_set_;
  std::vector<std::string> seen_;
  std::map<size_t, std::function<void()>> hooks_;
  size_t handed_ = 0;
  bool given_ = true;  // the first key too waits until the door waits
  uint64_t seen_changes_ = ~uint64_t{0};
  int64_t last_ms_;
};

struct Recorded {
  std::string program;
  std::vector<std::string> args;
};

// A board directory: PCBOARD.SYS (local visit of record `record`), USERS
// (1 SYSOP, 2 NEW CALLER level 10), KESTRO.DAT, lists, screens.
class VisitTest : public ::testing::Test {
 protected:
  // A new board, console, program runs and clock for the next case of a
  // table, as if the test had just begun.
  void start_again() {
    TearDown();
    console_.~PacedConsole();
    new (&console_) PacedConsole(clock_);
    runs_.clear();
    clock_.set_local(kVisitStart);
    SetUp();
  }
  void SetUp() override {
    char tmpl[] = "/tmp/kestro-visit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    const char* src = std::getenv("KESTRO_SOURCE_DIR");
    const std::filesystem::path source =
        src ? std::filesystem::path(src) : std::filesystem::path(KESTRO_TEST_SOURCE_DIR);
    std::filesystem::copy(source / "sample" / "text", dir_ / "text",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir_ / "fon");
    for (const char* f : {"areacode.fon", "prefix.fon", "prefixld.fon", "VERIFY.FON"})
      spit(dir_ / "fon" / f, "");
    const SampleBoard board = sample_board();
    cfg_ = board.config;
    drop_ = board.drop;
    drop_.caller_ansi = false;  // a plain caller: screens and texts without colour bytes
    drop_.graphics_on = false;
    users_ = board.users;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    (void)chdir(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void write_board() {
    ASSERT_EQ(write_board_files(dir_, SampleBoard{cfg_, drop_, users_}), "");
    users_before_ = slurp(dir_ / "USERS");
    pcb_before_ = slurp(dir_ / "PCBOARD.SYS");
  }

  // Runs the door with the keys; the board is written first.
  int visit(std::string_view keys, std::vector<std::string> args = {"PCBOARD.SYS", "USERS",
                                                                    "KESTRO.DAT"}) {
    write_board();
    console_.inner().push_keys(keys);
    console_.inner().set_end_after_keys(true);
    KestroSurroundings s{clock_, console_, nullptr, true,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return runner_result_;
                         }};
    s.deletion_faults = faults_;
    s.write_steps = steps_;
    return kestro_main(args, std::move(s));
  }

  std::vector<std::string> callers_lines() {
    return testing::callers_log_texts((dir_ / "CALLER").string());
  }
  bool log_has(std::string_view line) {
    for (const std::string& l : callers_lines())
      if (l == line) return true;
    return false;
  }
  std::string screen_text() {
    std::string out;
    for (int r = 0; r < 25; ++r) out += console_.screen().row_text(r) + "\n";
    return out;
  }
  UserRecord user_after(int record) {
    const std::string users = slurp(dir_ / "USERS");
    return decode_user_record(Bytes(reinterpret_cast<const uint8_t*>(users.data()) +
                                        (record - 1) * kUsersRecordSize,
                                    kUsersRecordSize));
  }

  std::filesystem::path dir_;
  char old_cwd_[4096];
  DoorConfig cfg_;
  DropInfo drop_;
  std::vector<UserRecord> users_;
  std::string users_before_, pcb_before_;
  static constexpr DateTime kVisitStart{1992, 3, 2, 7, 0, 0, 0, 1};  // a Monday
  ManualClock clock_{kVisitStart};
  PacedConsole console_{clock_};
  std::vector<Recorded> runs_;
  int runner_result_ = 0;  // what the programs the door runs return (-1: not started)
  DeletionFaults faults_;  // faults in the maintenance menu's rewrite
  WriteSteps* steps_ = nullptr;  // the completion's write steps, counted (and failed)
};

// Enter for the logo pause, Enter for the banner pause.
constexpr std::string_view kOpen = "\n\n";

}  // namespace kestro::visit_testing
