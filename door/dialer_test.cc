// The callback dialer on a scripted line and a manual clock: the order and
// timing of the line drop, the modem reset and the dial; the result words;
// the two attempts with their callers-log lines; the time-out hang-up; the
// carrier loss of the old call and the exit requests that stop a dial.
#include "door/dialer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "terminal/keys.h"
#include "terminal/screen.h"
#include "runtime/runtime_test_util.h"
#include "formats/door_config.h"

namespace kestro {
namespace {

constexpr std::string_view kDial = "ATX4Q0DT5550123";

// A modem at the other end of the scripted line: it collects command lines
// and plays one answer for each dial.
struct ScriptedModem {
  struct Command {
    int64_t first_ms;                 // first character
    std::vector<int64_t> char_times;  // every character, CR included
    std::string text;                 // without the CR
  };
  using Answer = std::function<void(ScriptedLine&, int64_t now)>;

  std::vector<Command> commands;
  std::vector<Answer> answers;  // one per dial, in order; none: silence
  size_t dials = 0;
  Command current;

  void on_write(ScriptedLine& l, std::string_view bytes, int64_t now) {
    for (char c : bytes) {
      if (current.char_times.empty()) current.first_ms = now;
      current.char_times.push_back(now);
      if (c != '\r') {
        current.text += c;
        continue;
      }
      commands.push_back(current);
      const bool dial = current.text.starts_with("ATD") || current.text.starts_with("ATX");
      current = Command{};
      if (dial && dials < answers.size()) answers[dials](l, now);
      if (dial) ++dials;
    }
  }

  static Answer word(std::string text, int delay_ms) {
    return [=](ScriptedLine& l, int64_t now) { l.feed_at(now + delay_ms, "\r\n" + text + "\r\n"); };
  }
  static Answer connect(int delay_ms) {
    return [=](ScriptedLine& l, int64_t now) {
      l.feed_at(now + delay_ms, "\r\nCONNECT 2400\r\n");
      l.set_dcd_at(now + delay_ms, true);
    };
  }
  static Answer silence() {
    return [](ScriptedLine&, int64_t) {};
  }
};

class DialerTest : public rt_test::VisitTest {
 public:
  void SetUp() override {
    VisitTest::SetUp();
    cfg = default_door_config();
    cfg.dial_command = "ATX4Q0DT";
    cfg.reset_before_dial = 'N';
    cfg.connect_wait_seconds = 30;
    cfg.line_clear_seconds = 5;
  }

  // Starts the visit; the caller then hangs up as he was told.
  void begin(std::vector<ScriptedModem::Answer> answers) {
    start_ok();
    modem.answers = std::move(answers);
    line->set_responder([this](ScriptedLine& l, std::string_view bytes) {
      modem.on_write(l, bytes, clock.monotonic_ms());
    });
    line->set_dcd(false);
    t0 = clock.monotonic_ms();
    first_event = line->events().size();
  }

  DialerLog log() {
    DialerLog l;
    l.write_log = [this](std::string_view t) { callers.emplace_back(t); };
    l.trace = [this](std::string_view t) { traces.emplace_back(t); };
    l.trace_mode = trace_mode;
    return l;
  }

  DialOutcome run_attempts() {
    Dialer d(*rt, cfg, log());
    return d.dial_attempts(kDial);
  }

  // DTR changes and modem commands since begin(), in order, with their time
  // from begin(): "3000 DTR low", "8000 ATH1".
  std::vector<std::string> timeline() const {
    std::vector<std::string> out;
    const auto& ev = line->events();
    bool dtr = true;
    for (size_t i = first_event; i < ev.size(); ++i) {
      if (ev[i].kind != LineEvent::Kind::dtr || ev[i].on == dtr) continue;
      dtr = ev[i].on;
      out.push_back(std::to_string(ev[i].at_ms - t0) + (dtr ? " DTR high" : " DTR low"));
    }
    // Merge the commands in by time (a command after a DTR change at the same
    // moment comes after it).
    std::vector<std::string> merged;
    size_t c = 0;
    auto time_of = [](const std::string& s) { return std::stoll(s.substr(0, s.find(' '))); };
    for (const std::string& d : out) {
      while (c < modem.commands.size() && modem.commands[c].first_ms - t0 < time_of(d)) {
        merged.push_back(std::to_string(modem.commands[c].first_ms - t0) + " " + modem.commands[c].text);
        ++c;
      }
      merged.push_back(d);
    }
    for (; c < modem.commands.size(); ++c)
      merged.push_back(std::to_string(modem.commands[c].first_ms - t0) + " " + modem.commands[c].text);
    return merged;
  }

  const ScriptedModem::Command* command(std::string_view text, int nth = 0) const {
    for (const auto& c : modem.commands)
      if (c.text == text && nth-- == 0) return &c;
    return nullptr;
  }

  bool screen_has(std::string_view text) {
    for (int r = 0; r < kScreenRows; ++r)
      if (row(r).find(text) != std::string::npos) return true;
    return false;
  }

  DoorConfig cfg;
  ScriptedModem modem;
  std::vector<std::string> callers;
  std::vector<std::string> traces;
  bool trace_mode = false;
  int64_t t0 = 0;
  size_t first_event = 0;
};

using Lines = std::vector<std::string>;

// ---- The modem dialogue of one attempt -------------------------------------------

TEST_F(DialerTest, LineDropResetAndDialInOrderWithTheirGaps) {
  struct Case {
    char reset_before_dial;
    Lines expected;
  };
  const Case cases[] = {
      {'N',
       {"3000 DTR low", "5000 DTR high", "5000 DTR low", "7000 DTR high", "8000 ATH1",
        "10000 ATH0", "19250 ATX4Q0DT5550123"}},
      // ATZ after the line-clear pause, then 2 s for the reset and 2 s more.
      {'Y',
       {"3000 DTR low", "5000 DTR high", "5000 DTR low", "7000 DTR high", "8000 ATH1",
        "10000 ATH0", "17250 ATZ", "21450 ATX4Q0DT5550123"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("reset_before_dial ") + c.reset_before_dial);
    reset();
    modem = ScriptedModem{};
    callers.clear();
    cfg.reset_before_dial = c.reset_before_dial;
    begin({ScriptedModem::connect(3000)});
    EXPECT_EQ(run_attempts(), DialOutcome::connected);
    EXPECT_EQ(timeline(), c.expected);
    EXPECT_TRUE(callers.empty());

    // The door's own commands go a character at a time, 50 ms apart; the
    // runtime's ATH1 (door_hangup) goes at once.
    for (std::string_view text : {std::string_view("ATH0"), std::string_view("ATZ"), kDial}) {
      const ScriptedModem::Command* cmd = command(text);
      if (!cmd) continue;
      ASSERT_EQ(cmd->char_times.size(), text.size() + 1);
      for (size_t i = 1; i < cmd->char_times.size(); ++i)
        EXPECT_EQ(cmd->char_times[i] - cmd->char_times[i - 1], Dialer::kCharGapMs) << text;
    }
    const ScriptedModem::Command* ath1 = command("ATH1");
    ASSERT_NE(ath1, nullptr);
    EXPECT_EQ(ath1->char_times.back() - ath1->char_times.front(), 0);

    // The connection leaves the new call in place and the watch back on.
    EXPECT_TRUE(line->dtr());
    EXPECT_FALSE(rt->exit_pending);
    EXPECT_TRUE(screen_has(" Dialing ==> ATX4Q0DT5550123"));
    EXPECT_TRUE(screen_has("Waiting for a Connection.... (Dial-out attempt number 1)"));
    EXPECT_TRUE(screen_has(" 30  Second Delay Loop => "));
  }
}

TEST_F(DialerTest, ConnectionEndsTheWaitAtTheCarrierAndLeavesTheWatchOn) {
  begin({ScriptedModem::connect(7000)});
  Dialer d(*rt, cfg, log());
  EXPECT_EQ(d.dial_out(kDial), DialResult::connected);
  const ScriptedModem::Command* dial = command(kDial);
  ASSERT_NE(dial, nullptr);
  // Found within a poll round of the carrier coming up.
  EXPECT_LE(clock.monotonic_ms() - (dial->char_times.back() + 50 + 7000), 20);
  // The watch is back: a loss of the new call's carrier ends the visit.
  line->set_dcd(false);
  rt->door_delay(8);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 1);
}

TEST_F(DialerTest, LocalProgressShowsTheCountOfSecondsAndTheColours) {
  begin({ScriptedModem::connect(12000)});
  Dialer d(*rt, cfg, log());
  ASSERT_EQ(d.dial_out(kDial), DialResult::connected);
  // Row 5 from column 2, the count after the prompt on row 6 (column 26).
  EXPECT_EQ(row(4).substr(1, 58), "Waiting for a Connection.... (Dial-out attempt number 1)");
  // The carrier came 11.95 s into the wait: 11 whole seconds counted.
  EXPECT_EQ(row(5).substr(0, 28), " 30  Second Delay Loop => 11");
  EXPECT_EQ(console.screen().attr_at(4, 1), 0x0E);  // ESC[1;33m: yellow
  EXPECT_TRUE(screen_has(" Pausing 5 seconds for phone line ..."));
}

// ---- Two attempts ------------------------------------------------------------------

TEST_F(DialerTest, BusyThenBusyLogsBothFailuresAndDoesNotHangUpAgain) {
  begin({ScriptedModem::word("BUSY", 4000), ScriptedModem::word("BUSY", 4000)});
  EXPECT_EQ(run_attempts(), DialOutcome::failed_twice);
  EXPECT_EQ(callers, (Lines{"     ** First call FAILED, Attempting a SECOND CALL",
                            "     ** Verify ABORTED due to - BUSY",
                            "     ** Second call FAILED.....................",
                            "     ** Verify ABORTED due to NO CARRIER - BUSY",
                            "     ** Verify ABORTED due to - BUSY"}));
  EXPECT_EQ(modem.dials, 2u);
  // After BUSY the modem is on hook by itself: the only ATH0 of each attempt
  // is the reset's.
  EXPECT_NE(command("ATH0", 1), nullptr);
  EXPECT_EQ(command("ATH0", 2), nullptr);
  // The second attempt shows its own number.
  EXPECT_TRUE(screen_has("(Dial-out attempt number 2)"));
  EXPECT_TRUE(screen_has("Call failed"));
  EXPECT_TRUE(line->dtr());
}

TEST_F(DialerTest, SilenceThenSilenceTimesOutAndHangsEachCallUp) {
  cfg.connect_wait_seconds = 30;
  std::vector<std::string> shown;
  auto silent_and_look = [&](ScriptedLine& l, int64_t now) {
    l.at(now + 1000, [&](ScriptedLine&) { shown.push_back(row(4)); });
  };
  begin({silent_and_look, silent_and_look});
  EXPECT_EQ(run_attempts(), DialOutcome::failed_twice);
  EXPECT_EQ(callers, (Lines{"     ** First call FAILED, Attempting a SECOND CALL",
                            "     ** Verify ABORTED due to - NO CARRIER",
                            "     ** Second call FAILED.....................",
                            "     ** Verify ABORTED due to NO CARRIER - BUSY",
                            "     ** Verify ABORTED due to - NO CARRIER"}));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("(Dial-out attempt number 1)"), std::string::npos);
  EXPECT_NE(shown[1].find("(Dial-out attempt number 2)"), std::string::npos);

  // Each time-out: 30 s after the dial went out, DTR low, 2 s later high, and
  // 1 s later ATH0; the last one before the dialer returns.
  const Lines tl = timeline();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const ScriptedModem::Command* dial = command(kDial, attempt);
    ASSERT_NE(dial, nullptr);
    const int64_t sent = dial->char_times.back() + Dialer::kCharGapMs - t0;
    auto at = [&](int64_t ms, const char* what) { return std::to_string(sent + ms) + what; };
    auto pos = std::find(tl.begin(), tl.end(), at(30000, " DTR low"));
    ASSERT_NE(pos, tl.end());
    ASSERT_LE(pos + 3, tl.end());
    EXPECT_EQ(*(pos + 1), at(32000, " DTR high"));
    EXPECT_EQ(*(pos + 2), at(33000, " ATH0"));
  }
  EXPECT_EQ(tl.back().substr(tl.back().find(' ')), " ATH0");
  EXPECT_TRUE(line->dtr());
}

TEST_F(DialerTest, NoDialtoneThenConnect) {
  begin({ScriptedModem::word("NO DIALTONE", 1500), ScriptedModem::connect(5000)});
  EXPECT_EQ(run_attempts(), DialOutcome::connected);
  EXPECT_EQ(callers, (Lines{"     ** First call FAILED, Attempting a SECOND CALL",
                            "     ** Verify ABORTED due to - NO DIALTONE"}));
  EXPECT_EQ(modem.dials, 2u);
}

TEST_F(DialerTest, ResultWordsOfTheWait) {
  struct Case {
    const char* name;
    std::string reply;
    int delay_ms;  // after the dial's CR
    DialResult expected;
    const char* log_line;  // nullptr: none
  };
  const Case cases[] = {
      {"busy", "\r\nBUSY\r\n", 2000, DialResult::busy, "     ** Verify ABORTED due to - BUSY"},
      {"no carrier", "\r\nNO CARRIER\r\n", 2000, DialResult::no_carrier,
       "     ** Verify ABORTED due to - NO CARRIER"},
      {"no dialtone", std::string("\0\0\r\nNO DIALTONE\r\n", 17), 2000, DialResult::no_dialtone,
       "     ** Verify ABORTED due to - NO DIALTONE"},
      // A reply at once, before the dialer's wait has begun, is not lost.
      {"quick no dialtone", "\r\nNO DIALTONE\r\n", 0, DialResult::no_dialtone,
       "     ** Verify ABORTED due to - NO DIALTONE"},
      {"ring", "\r\nRING\r\n", 2000, DialResult::ring, nullptr},
      // Words that arrive together: the busy signal decides, not the ring.
      {"ring and busy together", "\r\nRING\r\n\r\nBUSY\r\n", 2000, DialResult::busy,
       "     ** Verify ABORTED due to - BUSY"},
      {"no dialtone and no carrier together", "\r\nNO DIALTONE\r\n\r\nNO CARRIER\r\n", 2000,
       DialResult::no_carrier, "     ** Verify ABORTED due to - NO CARRIER"},
      // Call progress and noise go on waiting, to the time-out.
      {"ringing is not a result", "\r\nRINGING\r\n\r\nRINGING\r\n", 2000,
       DialResult::no_answer, "     ** Verify ABORTED due to - NO CARRIER"},
      {"noise", std::string(500, '~'), 2000, DialResult::no_answer,
       "     ** Verify ABORTED due to - NO CARRIER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    modem = ScriptedModem{};
    callers.clear();
    cfg.connect_wait_seconds = 10;
    const std::string reply = c.reply;
    const int delay = c.delay_ms;
    begin({[reply, delay](ScriptedLine& l, int64_t now) { l.feed_at(now + delay, reply); }});
    Dialer d(*rt, cfg, log());
    const DialResult r = d.dial_out(kDial);
    EXPECT_EQ(r, c.expected) << to_string(r);
    d.report_failed_call(r);
    EXPECT_EQ(callers, c.log_line ? Lines{c.log_line} : Lines{});
    // A ring or a time-out may leave the dial running: it is hung up.
    const bool hung_up = command("ATH0", 1) != nullptr;
    EXPECT_EQ(hung_up, r == DialResult::ring || r == DialResult::no_answer);
  }
}

TEST_F(DialerTest, RingWhileTheLineIsResetResetsItAgainBeforeDialling) {
  begin({ScriptedModem::connect(2000)});
  line->feed_at(t0 + 6000, "\r\nRING\r\n");
  EXPECT_EQ(run_attempts(), DialOutcome::connected);
  EXPECT_EQ(timeline(), (Lines{"3000 DTR low", "5000 DTR high", "5000 DTR low", "7000 DTR high",
                               "8000 ATH1", "10000 ATH0",
                               // the second reset after "Raising DTR" and 2 s
                               // (DTR is already high: door_hangup drops it)
                               "12250 DTR low", "14250 DTR high", "15250 ATH1", "17250 ATH0",
                               "24500 ATX4Q0DT5550123"}));
  EXPECT_TRUE(screen_has("Ring detected, taking modem off-hook again to clear."));
  EXPECT_TRUE(callers.empty());
}

TEST_F(DialerTest, RingAfterTheCheckDoesNotResetAgain) {
  begin({ScriptedModem::connect(2000)});
  line->feed_at(t0 + 13000, "\r\nRING\r\n");  // during the line-clear pause
  EXPECT_EQ(run_attempts(), DialOutcome::connected);
  EXPECT_EQ(command("ATH1", 1), nullptr);
  EXPECT_FALSE(screen_has("Ring detected"));
}

TEST_F(DialerTest, HandEditedWaitsAreBounded) {
  struct Case {
    int connect_wait, line_clear;
    int64_t waited_ms;      // from the dial sent to the hang-up
    int64_t clear_ms;       // from the end of ATH0 to the dial
    const char* shown;
    const char* wait_shown;  // the wait actually used, as the screen gives it
  };
  const Case cases[] = {
      {0, 0, 1000, 4000, " Pausing 0 seconds for phone line ...", " 1  Second Delay Loop => "},
      {-5, -3, 1000, 4000, " Pausing 0 seconds for phone line ...", " 1  Second Delay Loop => "},
      {1, 1, 1000, 5000, " Pausing 1 seconds for phone line ...", " 1  Second Delay Loop => "},
      {45, 2, 45000, 6000, " Pausing 2 seconds for phone line ...", " 45  Second Delay Loop => "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.connect_wait) + "/" + std::to_string(c.line_clear));
    reset();
    modem = ScriptedModem{};
    cfg.connect_wait_seconds = static_cast<int16_t>(c.connect_wait);
    cfg.line_clear_seconds = static_cast<int16_t>(c.line_clear);
    begin({ScriptedModem::silence()});
    Dialer d(*rt, cfg, log());
    EXPECT_EQ(d.dial_out(kDial), DialResult::no_answer);
    const ScriptedModem::Command* ath0 = command("ATH0");
    const ScriptedModem::Command* dial = command(kDial);
    const ScriptedModem::Command* hang = command("ATH0", 1);
    ASSERT_TRUE(ath0 && dial && hang);
    EXPECT_EQ(dial->first_ms - (ath0->char_times.back() + Dialer::kCharGapMs), c.clear_ms);
    // The hang-up's ATH0 comes 3 s after DTR went low.
    EXPECT_EQ(hang->first_ms - 3000 - (dial->char_times.back() + Dialer::kCharGapMs), c.waited_ms);
    EXPECT_TRUE(screen_has(c.shown));
    EXPECT_TRUE(screen_has(c.wait_shown));
  }
}

// ---- The old call's carrier and the exit requests ----------------------------------

TEST_F(DialerTest, CarrierLossOfTheOldCallIsForgotten) {
  begin({ScriptedModem::connect(2000)});
  // The caller put the phone down while he was being told about the callback.
  rt->door_delay(8);
  ASSERT_TRUE(rt->exit_pending);
  ASSERT_EQ(rt->exit_reason, 1);
  ASSERT_TRUE(rt->remote_off);
  EXPECT_EQ(run_attempts(), DialOutcome::connected);
  EXPECT_FALSE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 0);
  EXPECT_FALSE(rt->remote_off);
}

TEST_F(DialerTest, ExitRequestBeforeTheDialerLeavesTheLineAlone) {
  struct Case {
    const char* name;
    uint8_t reason;
  };
  for (const Case c : {Case{"F8", 3}, Case{"time limit", 4}, Case{"Ctrl-Break", 0}}) {
    SCOPED_TRACE(c.name);
    reset();
    modem = ScriptedModem{};
    begin({ScriptedModem::connect(2000)});
    rt->exit_pending = true;
    rt->exit_reason = c.reason;
    Dialer d(*rt, cfg, log());
    EXPECT_EQ(d.dial_attempts(kDial), DialOutcome::exit_pending);
    EXPECT_FALSE(d.line_dropped());
    EXPECT_TRUE(rt->exit_pending);
    EXPECT_EQ(rt->exit_reason, c.reason);
    EXPECT_TRUE(timeline().empty());
    EXPECT_TRUE(callers.empty());
  }
}

TEST_F(DialerTest, SysopF8DuringTheWaitHangsTheDialUp) {
  begin({[this](ScriptedLine& l, int64_t now) {
    l.at(now + 4000, [this](ScriptedLine&) { console.push_key(PcKey{0, scan::kF8}); });
  }});
  EXPECT_EQ(run_attempts(), DialOutcome::exit_pending);
  EXPECT_EQ(rt->exit_reason, 3);
  EXPECT_EQ(modem.dials, 1u);
  const Lines tl = timeline();
  ASSERT_GE(tl.size(), 3u);
  // DTR low, high, ATH0: the modem is on hook and idle.
  EXPECT_NE(tl[tl.size() - 3].find("DTR low"), std::string::npos);
  EXPECT_NE(tl[tl.size() - 2].find("DTR high"), std::string::npos);
  EXPECT_NE(tl[tl.size() - 1].find("ATH0"), std::string::npos);
  EXPECT_TRUE(callers.empty());
}

TEST_F(DialerTest, SysopF8DuringTheResetStopsBeforeTheDial) {
  begin({ScriptedModem::connect(2000)});
  line->at(t0 + 11000, [this](ScriptedLine&) { console.push_key(PcKey{0, scan::kF8}); });
  Dialer d(*rt, cfg, log());
  EXPECT_EQ(d.dial_attempts(kDial), DialOutcome::exit_pending);
  EXPECT_TRUE(d.line_dropped());
  EXPECT_EQ(modem.dials, 0u);
  EXPECT_TRUE(line->dtr());
}

// ---- Trace mode ----------------------------------------------------------------------

TEST_F(DialerTest, TraceModeWritesTheStepsAndShowsTheModemReply) {
  trace_mode = true;
  begin({ScriptedModem::connect(3000)});
  EXPECT_EQ(run_attempts(), DialOutcome::connected);
  EXPECT_EQ(traces, (Lines{"verify_user() jumps to dial_out() first attempt",
                           "verify_user() jumps to check_uart_irq()",
                           "** UART ADDRESS in use is: 3F8",
                           "** IRQ in use is: 4",
                           "dial_out() starts",
                           "dial_out() resets modem",
                           "dial_out() sends string to modem",
                           "dial_out() jumps to sleep_loop()",
                           "sleep_loop() starts",
                           "sleep_loop() jumps to get_result()",
                           "get_result() returns",
                           "sleep_loop() ends and returns back to dial_out()",
                           "sleep_loop() got a CARRIER",
                           "dial_out() ends"}));
  EXPECT_TRUE(screen_has("Modem result -> CONNECT 2400"));
}

TEST_F(DialerTest, TraceOffWritesNoTrace) {
  begin({ScriptedModem::word("NO CARRIER", 1000), ScriptedModem::connect(1000)});
  EXPECT_EQ(run_attempts(), DialOutcome::connected);
  EXPECT_TRUE(traces.empty());
}

}  // namespace
}  // namespace kestro
