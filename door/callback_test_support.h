// For the whole-callback tests (callback_e2e_test.cc, boards_e2e_test.cc):
// the door's scaled clock, what the fake modem still owes the door, and the
// board directory a whole visit runs in, with what it leaves behind (the
// callers log, the programs run, what the callee was sent).
//
// The modem runs in real time on its own thread. The door's clock is a
// manual clock that lets 1/2000 of each sleep pass in real time, and that
// waits for its peers whenever one of them owes the door an answer: the
// door's seconds of waiting pass in milliseconds, yet the door never outruns
// a modem that is about to answer.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats/test_files.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "runtime/door_runtime.h"
#include "formats/door_config.h"
#include "fake_modem/fake_modem.h"

namespace kestro::callback_test {

namespace fs = std::filesystem;

// Manual time that also lets real time pass, 1 ms for every 2000 slept, and
// that first lets the peers catch up with what they owe the door (the settle
// step: see modem_behind), so that a busy machine cannot make the door's
// seconds outrun a modem that is about to answer.
class ScaledClock final : public Clock {
 public:
  static constexpr int64_t kScale = 2000;
  explicit ScaledClock(const DateTime& start) : manual_(start) {
    // The door sleeps 20 ms at a time, 10 us here: without this each would
    // take the kernel's default slack of 50 us.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  DateTime local_now() const override { return manual_.local_now(); }
  int64_t monotonic_ms() const override { return manual_.monotonic_ms(); }
  void sleep_ms(int64_t ms) override {
    if (ms <= 0) return;
    if (settle_) settle_();
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / kScale));
    manual_.advance_ms(ms);
  }
  void set_settle(std::function<void()> settle) { settle_ = std::move(settle); }

 private:
  ManualClock manual_;
  std::function<void()> settle_;
};

// True while the modem owes the door something its script promises: the
// result of a dial that is not scripted as silence, or, once the door has
// sent the callee its password prompt, the keys he is scripted to type.
inline bool modem_behind(const FakeModemScript& script, const std::vector<ModemEvent>& evs) {
  using Kind = ModemEvent::Kind;
  size_t dials = 0;
  const CalleeScript* callee = nullptr;
  bool awaiting_result = false;
  bool connected = false;
  std::string sent;  // what the door sent on the new call
  size_t keys_typed = 0;
  for (const ModemEvent& e : evs) {
    switch (e.kind) {
      case Kind::dial: {
        const size_t i = dials++;
        callee = i < script.dials.size() ? &script.dials[i] : nullptr;
        awaiting_result = callee && callee->answer != CalleeScript::Answer::silence;
        connected = false;
        sent.clear();
        keys_typed = 0;
        break;
      }
      case Kind::result:
        if (awaiting_result && e.text != "OK") {
          awaiting_result = false;
          connected = e.text.starts_with("CONNECT");
        }
        break;
      case Kind::data:
        if (connected) sent += e.text;
        break;
      case Kind::keys:
        if (connected) ++keys_typed;
        break;
      case Kind::hangup:
        awaiting_result = false;
        connected = false;
        break;
      default: break;
    }
  }
  const bool keys_owed = connected && callee && keys_typed < callee->keys.size() &&
                         sent.find("(dots will echo) =>") != std::string::npos;
  return awaiting_result || keys_owed;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A program the door ran (NODETALY), as the runner was handed it.
struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
};

// A board directory for one whole visit, the test's working directory while
// it runs: the sample screens, empty lists and VERIFY.FON under fon/, and a
// configuration with a dial command, a 30-second connect wait and long
// distance allowed all day. The fixture keeps the modem, the programs the
// door ran and the clock, which starts on a Monday morning.
class WholeCallbackTest : public ::testing::Test {
 public:
  void SetUp() override {
    (void)take_break_request();
    char tmpl[] = "/tmp/kestro-callback-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(getcwd(old_cwd, sizeof old_cwd), old_cwd);
    const char* src = std::getenv("KESTRO_SOURCE_DIR");
    const fs::path source = src ? fs::path(src) : fs::path(KESTRO_TEST_SOURCE_DIR);
    fs::copy(source / "sample" / "text", dir / "text", fs::copy_options::recursive);
    fs::create_directories(dir / "fon");
    for (const char* f : {"areacode.fon", "prefix.fon", "prefixld.fon", "VERIFY.FON"})
      spit(dir / "fon" / f, "");
    cfg = default_door_config();
    cfg.bbs_name = "The Lantern Hall BBS";
    cfg.callers_log_path = "CALLER";
    cfg.dial_command = "ATX4Q0DT";
    cfg.connect_wait_seconds = 30;
    cfg.line_clear_seconds = 1;
    for (auto& day : cfg.ld_time_table) day[0] = LdPeriod{0, 2359};
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }

  void TearDown() override {
    clock.set_settle(nullptr);
    (void)chdir(old_cwd);
    modem.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Records each program the door runs, which succeeds.
  DoorRuntime::ProgramRunner recording_runner() {
    return [this](const std::string& program, const std::vector<std::string>& a, bool) {
      runs.push_back({program, a});
      return 0;
    };
  }

  // The callers log's lines, each record's text without its trailing blanks.
  std::vector<std::string> callers_lines() const {
    return testing::callers_log_texts((dir / "CALLER").string());
  }
  size_t log_count(std::string_view line) const {
    size_t n = 0;
    for (const std::string& l : callers_lines()) n += l == line;
    return n;
  }
  // The fake modem as the dial-out line, idle until the door dials, and
  // `dialout` naming it: the callee answers at 9600 and types `keys` (or
  // what `typing` makes of the text he has seen) once he is asked for his
  // password.
  void start_modem(std::vector<CalleeScript::Keys> keys,
                   std::function<std::string(const std::string&)> typing = {}) {
    CalleeScript callee = CalleeScript::answering(CalleeScript::Answer::connect, 1);
    callee.speed = 9600;
    callee.keys = std::move(keys);
    callee.typing = std::move(typing);
    callee.type_after_text = "(dots will echo) =>";  // he answers the prompt, not the clock
    script.dials = {callee};
    modem = std::make_unique<FakeModem>(script);
    ASSERT_NE(modem->port(), 0) << modem->error();
    dialout = "ip232:127.0.0.1:" + std::to_string(modem->port());
  }

  // What the door sent to the callee, once the modem has had it all.
  std::string sent_to_callee() const {
    modem->wait_for_kind(ModemEvent::Kind::client_left, 5000);
    return modem->received_data();
  }

  static constexpr DateTime kVisitStart{1992, 3, 2, 7, 0, 0, 0, 1};  // a Monday
  ScaledClock clock{kVisitStart};
  FakeModemScript script;
  DoorConfig cfg;
  std::unique_ptr<FakeModem> modem;
  std::string dialout;  // the line start_modem() made
  std::vector<ProgramRun> runs;
  fs::path dir;
  char old_cwd[4096];
};

}  // namespace kestro::callback_test
