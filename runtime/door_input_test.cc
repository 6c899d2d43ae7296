// Caller input and the clock's side of a visit: line editing, the word split,
// the prompts with their hints and erase sequences, the inactivity warning
// and time-out, the time limit with credit and the event cut-off, and the
// carrier watch, all on the manual clock.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/keys.h"
#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

using rt_test::count_of;

class InputTest : public rt_test::VisitTest {};

TEST_F(InputTest, LineInputEditing) {
  struct Case {
    const char* name;
    std::string typed;  // from the caller
    int max;
    char echo;
    std::string stored;
    std::string echoed;
  };
  const Case cases[] = {
      {"plain", "abc\r", 10, 0, "abc", "abc"},
      {"backspace", "abx\bc\r", 10, 0, "abc", "abx\b \bc"},
      {"DEL erases like backspace", "abx\x7f" "c\r", 10, 0, "abc", "abx\b \bc"},
      {"backspace on empty line", "\b\ba\r", 10, 0, "a", "a"},
      {"bell at the maximum", "abcde\r", 3, 0, "abc", "abc\a\a"},
      {"backspace at the maximum", "abcd\bx\r", 3, 0, "abx", "abc\a\b \bx"},
      {"control codes ignored", "a\x01\x1b" "b\r", 10, 0, "ab", "ab"},
      {"password echo", "secret\r", 12, '.', "secret", "......"},
      {"high CP437 accepted", "\x82\r", 10, 0, "\x82", "\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ok();
    rt->echo_char = c.echo;
    line->feed(c.typed);
    char buf[32];
    rt->door_line_input(std::span<char>(buf, sizeof buf), c.max);
    EXPECT_EQ(std::string(buf), c.stored);
    EXPECT_EQ(line->written(), c.echoed);
    reset();
  }
}

TEST_F(InputTest, LineInputHoldsOnlyWhatItMayWhateverTheCallerSends) {
  // Random bytes from the line, capped in size: the line never passes its
  // maximum, holds no control codes and stays NUL-terminated.
  start_ok();
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const int n = next() % 64;
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(next()));
    bytes += "\r\r";  // an XOFF just before the first Enter takes it as its resume byte
    line->feed(bytes);
    const int max = 1 + next() % 20;
    char buf[32];
    std::fill(std::begin(buf), std::end(buf), 'Z');
    rt->door_line_input(std::span<char>(buf, sizeof buf), max);
    const size_t len = strnlen(buf, sizeof buf);
    ASSERT_LE(len, static_cast<size_t>(max));
    for (size_t i = 0; i < len; ++i) ASSERT_GE(static_cast<uint8_t>(buf[i]), 32) << round;
    ASSERT_FALSE(rt->exit_pending) << "round " << round << " reason " << int(rt->exit_reason) << " elapsed " << clock.elapsed_ms() << " remote_off " << rt->remote_off;
    // Drain what is left of this round's bytes before the next.
    rt->door_purge_input();
    line->purge_input();
  }
}

TEST_F(InputTest, LocalKeysAndTheCallerBothType) {
  start_ok();
  console.push_keys("ab");
  line->feed("c\r");
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "ABC");
}

TEST_F(InputTest, CallerExtendedKeyEndsLine) {
  start_ok();
  line->feed(std::string("ab\0\x48", 4));
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "AB");
  EXPECT_EQ(rt->scan_code, 0x4800);
  // NUL then 0Eh is dropped.
  line->feed(std::string("x\0\x0Ey\r", 5));
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "XY");
}

// A caller's terminal sends its arrows, Delete, Home, End and F keys as
// escape sequences. Delete erases as DEL does; the rest has no use in a
// line and is dropped whole, never echoed or taken as text.
TEST_F(InputTest, CallerTerminalKeysAreDecodedOrDroppedWhole) {
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
    std::string echoed;
  };
  const Case cases[] = {
      {"arrows", "\x1b[A\x1b[D\x1b[C\x1b[Bq\r", "q", "q"},
      {"arrows in application mode", "\x1bOA\x1bOBq\r", "q", "q"},
      {"Home, End, PgUp, PgDn, Insert",
       "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[5~\x1b[6~\x1b[2~\x1bOH\x1bOFq\r", "q", "q"},
      {"F keys, with and without modifiers", "\x1bOP\x1b[15~\x1b[24~\x1b[1;5P\x1b[[Aq\r", "q", "q"},
      {"Delete erases", "abx\x1b[3~c\r", "abc", "abx\b \bc"},
      {"a reply the terminal sends unasked", "z\x1b[?1;2c\x1b[12;40Ry\r", "zy", "zy"},
      {"ESC then a letter is the letter", "a\x1b" "b\r", "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ok();
    line->feed(c.typed);
    char buf[32];
    rt->door_line_input(std::span<char>(buf, sizeof buf), 20);
    EXPECT_EQ(std::string(buf), c.stored);
    EXPECT_EQ(line->written(), c.echoed);
    reset();
  }
}

// The bytes of one key may come in several reads; the door waits a moment
// for the rest. A lone ESC, or a sequence that never ends, is done with
// once nothing has come for that moment.
TEST_F(InputTest, CallerKeySequencesCutBetweenReads) {
  struct Piece {
    int64_t after_ms;  // after the start
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string stored;
  };
  const Case cases[] = {
      {"an arrow in three reads", {{0, "a\x1b"}, {40, "["}, {80, "Db\r"}}, "ab"},
      {"an F key slowly, as at 300 bps", {{0, "\x1b"}, {33, "["}, {66, "1"}, {99, "5"}, {132, "~x\r"}},
       "x"},
      {"a lone ESC, then the keys after a pause", {{0, "a\x1b"}, {1000, "[Db\r"}}, "a[Db"},
      {"a sequence cut short", {{0, "\x1b[1"}, {1000, "b\r"}}, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ok();
    const int64_t t0 = clock.monotonic_ms();
    for (const Piece& p : c.pieces) line->feed_at(t0 + p.after_ms, p.bytes);
    char buf[32];
    rt->door_line_input(std::span<char>(buf, sizeof buf), 20);
    EXPECT_EQ(std::string(buf), c.stored);
    reset();
  }
}

TEST_F(InputTest, UnhandledLocalExtendedKeyInterruptsPrompt) {
  start_ok();
  console.push_keys("ab");
  console.push_key(extended_key(scan::kUp));
  console.push_keys("yes\r");
  rt->door_ask("Continue? ", true);
  // The interrupted answer is thrown away and the prompt reads again.
  EXPECT_EQ(rt->input_text(), "YES");
}

TEST_F(InputTest, UpperCasingTouchesOnlyAsciiLetters) {
  start_ok();
  line->feed("az\x82\x84{}~\r");
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "AZ\x82\x84{}~");
}

TEST_F(InputTest, NextParamSplitsAtBlanksAndSemicolons) {
  struct Case {
    std::string typed;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Y;N;NS", {"Y", "N", "NS"}},
      {"  c  ;; 555 ;1212 ", {"C", "555", "1212"}},
      {"", {}},
      {";;;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    start_ok();
    line->feed(c.typed + "\r");
    rt->door_input();
    for (const std::string& w : c.words) {
      ASSERT_TRUE(rt->door_next_param());
      EXPECT_EQ(rt->param_text(), w);
      EXPECT_NE(rt->input_buffer[0], 0);  // still counts as holding words
    }
    EXPECT_FALSE(rt->door_next_param());
    EXPECT_EQ(rt->param_text(), "");
    EXPECT_EQ(rt->input_buffer[0], 0);
    reset();
  }
}

TEST_F(InputTest, AskShowsHintsAndRestoresColour) {
  struct Case {
    bool default_yes;
    std::string hint;
  };
  for (const Case& c : {Case{true, "(Enter=yes) "}, Case{false, "(Enter=no) "}}) {
    SCOPED_TRACE(c.hint);
    start_ok();
    rt->door_color(11);
    line->clear_written();
    line->feed("\r");
    rt->door_ask("Ready? ", c.default_yes);
    EXPECT_EQ(line->written(), "\x1b[1;33mReady? \x1b[1;32m" + c.hint + "\x1b[1;36m");
    EXPECT_EQ(rt->input_text(), "");
    EXPECT_EQ(rt->local_attribute(), 11);
    reset();
  }
}

TEST_F(InputTest, MoreAnswers) {
  struct Case {
    std::string typed;
    MoreAnswer answer;
  };
  const Case cases[] = {
      {"", MoreAnswer::kContinue}, {"Y", MoreAnswer::kContinue}, {"N", MoreAnswer::kStop},
      {"NO", MoreAnswer::kStop},   {"ns", MoreAnswer::kNonStop}, {"NSX", MoreAnswer::kNonStop},
      {"x", MoreAnswer::kContinue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    drop.caller_ansi = false;
    start_ok();
    line->feed(c.typed + "\r");
    EXPECT_EQ(rt->door_more(), c.answer);
    // Prompt, answer echo, then one erase per character of all three.
    const std::string shown = "More:  (Enter) or (Y)es, (N)o, (NS)nonstop? " + c.typed;
    std::string erase;
    for (size_t i = 0; i < shown.size(); ++i) erase += "\b \b";
    EXPECT_EQ(line->written(), shown + erase);
    reset();
  }
}

TEST_F(InputTest, PauseErasesItsPrompt) {
  struct Case {
    bool graphics;
    std::string step;
  };
  for (const Case& c : {Case{true, " \x1b[2D"}, Case{false, " \b\b"}}) {
    SCOPED_TRACE(c.graphics);
    drop.caller_ansi = c.graphics;
    start_ok();
    rt->prompt_messages[2] = "Press (Enter): ";
    line->feed("x\r");
    rt->door_pause();
    std::string erase;
    for (int i = 0; i < 16; ++i) erase += c.step;
    EXPECT_EQ(line->written(), "Press (Enter): " + erase);
    reset();
  }
}

TEST_F(InputTest, WaitsEndAtOnceWhenExitPending) {
  start_ok();
  rt->exit_pending = true;
  const int64_t before = clock.elapsed_ms();
  rt->door_pause();
  rt->door_input();
  EXPECT_EQ(rt->door_wait_key(), 1);
  EXPECT_EQ(clock.elapsed_ms(), before);
}

// ---- Inactivity --------------------------------------------------------------------

// One inactivity minute is 59 counted seconds of 19 ticks at 18.2 a second.
constexpr int64_t kIdleMinuteMs = 59LL * 19 * 10000 / 182 + 1;

TEST_F(InputTest, InactivityWarningsAndTimeOut) {
  struct Case {
    const char* name;
    int warning, disconnect;  // 0, 0: the defaults
    std::vector<int> bells_at;
    int timeout_at;
  };
  const Case cases[] = {
      {"defaults", 0, 0, {2, 3, 4}, 5},
      {"3 and 5", 3, 5, {3, 4}, 5},
      {"warning above disconnect", 6, 5, {}, 5},
      {"warning equal to disconnect", 4, 4, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ok();
    if (c.warning != 0) rt->door_set_timeouts(c.warning, c.disconnect);
    std::vector<int> bells;
    int timeout = 0;
    for (int minute = 1; minute <= 7 && timeout == 0; ++minute) {
      const std::string before = line->written();
      const int64_t until = minute * kIdleMinuteMs;
      while (clock.elapsed_ms() < until) {
        clock.advance_ms(50);
        rt->door_poll();
      }
      if (line->written().size() > before.size()) bells.push_back(minute);
      if (rt->exit_pending) timeout = minute;
    }
    EXPECT_EQ(count_of(line->written(), "\a"), bells.size());
    if (timeout) bells.pop_back();  // the time-out sounds the warning too
    EXPECT_EQ(bells, c.bells_at);
    EXPECT_EQ(timeout, c.timeout_at);
    EXPECT_EQ(rt->exit_reason, 2);
    reset();
  }
}

TEST_F(InputTest, KeysRestartTheInactivityCount) {
  start_ok();
  for (int i = 0; i < 8; ++i) {
    clock.advance_ms(kIdleMinuteMs - 2000);
    line->feed("x");
    rt->door_poll();
  }
  EXPECT_FALSE(rt->exit_pending);
  EXPECT_EQ(line->written(), "");
}

TEST_F(InputTest, LocalVisitTimesOutWithoutReadingCarrier) {
  drop.connect_speed = "Local";
  start_ok();
  while (!rt->exit_pending && clock.elapsed_ms() < 6 * kIdleMinuteMs) {
    clock.advance_ms(100);
    rt->door_poll();
  }
  EXPECT_EQ(rt->exit_reason, 2);
  EXPECT_GE(console.screen().bell_count(), 4u);
}

// ---- Time limit --------------------------------------------------------------------

TEST_F(InputTest, TimeLimit) {
  struct Case {
    const char* name;
    int minutes_left;
    int added;      // door_add_minutes at the start
    int expires_at; // the clock minute after start at which the visit ends
  };
  const Case cases[] = {
      {"three minutes", 3, 0, 4},
      {"none left", 0, 0, 1},
      {"credit added", 3, 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drop.minutes_left = c.minutes_left;
    start_ok();
    rt->door_add_minutes(c.added);
    int ended = -1;
    for (int minute = 0; minute <= 12 && ended < 0; ++minute) {
      DateTime t = start_time();
      t.minute = minute;
      t.second = 30;
      clock.set_local(t);
      line->feed("k");  // typing keeps the inactivity count away
      (void)rt->door_getkey();
      if (rt->exit_pending) ended = minute;
    }
    EXPECT_EQ(ended, c.expires_at);
    EXPECT_EQ(rt->exit_reason, 4);
    reset();
  }
}

TEST_F(InputTest, MinutesCountByClockMinute) {
  start_ok();
  DateTime t = start_time();
  t.second = 59;
  clock.set_local(t);
  EXPECT_EQ(rt->door_minutes_used(), 0);
  t.minute = 1;
  t.second = 0;
  clock.set_local(t);
  EXPECT_EQ(rt->door_minutes_used(), 1);
  t.minute = 7;
  clock.set_local(t);
  EXPECT_EQ(rt->door_minutes_left(), 53);
}

TEST_F(InputTest, AddMinutesIsCutAtAFixedEvent) {
  struct Case {
    bool active, slide;
    int left, event_away, added;
    int credit;
    bool text;
  };
  const Case cases[] = {
      {true, false, 12, 15, 10, 3, true},
      {true, false, 12, 30, 10, 10, false},
      {true, true, 12, 15, 10, 10, false},
      {false, false, 12, 15, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "event away " << c.event_away << " slide " << c.slide);
    drop.event_active = c.active;
    drop.event_slide = c.slide;
    drop.minutes_left = c.left;
    drop.event_time = "14:" + std::to_string(c.event_away);
    start_ok();
    rt->door_add_minutes(c.added);
    EXPECT_EQ(rt->drop().credit_minutes, c.credit);
    EXPECT_EQ(count_of(line->written(), "Time adjusted due to upcoming event") != 0, c.text);
    reset();
  }
}

// ---- Carrier watch -----------------------------------------------------------------

TEST_F(InputTest, CarrierWatch) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, bool>> dcd;  // (ms after start, level)
    bool ends;
  };
  const Case cases[] = {
      {"continuous loss", {{1000, false}}, true},
      {"short drops spread out",
       {{1000, false}, {4000, true}, {6000, false}, {9000, true}, {11000, false}, {14000, true},
        {16000, false}, {19000, true}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ok();
    const int64_t t0 = clock.monotonic_ms();
    for (const auto& [at, on] : c.dcd) line->set_dcd_at(t0 + at, on);
    while (!rt->exit_pending && clock.monotonic_ms() - t0 < 25000) {
      clock.advance_ms(20);
      line->feed("k");
      rt->door_poll();
      (void)rt->door_receive();
    }
    EXPECT_EQ(rt->exit_pending, c.ends);
    if (c.ends) {
      EXPECT_EQ(rt->exit_reason, 1);
      EXPECT_TRUE(rt->remote_off);
      // About five seconds of loss: ten checks nine ticks apart.
      EXPECT_LT(clock.monotonic_ms() - t0, 1000 + 6000);
      EXPECT_GT(clock.monotonic_ms() - t0, 1000 + 4400);
    }
    reset();
  }
}

// The carrier goes while the caller types his line, and the modem's own
// words come in behind its status report. Whichever read of the line takes
// them in (the one at the poll, or one between the door's look at the
// carrier and its next key), none of their bytes is a key: their CR would
// end the caller's line as if he had pressed Enter, a wrong password tried.
// The input ends on the lost carrier instead.
TEST_F(InputTest, ModemWordsBehindALostCarrierAreNoKeysWhicheverReadTakesThem) {
  for (int at_read = 1; at_read <= 12; ++at_read) {
    SCOPED_TRACE("at the empty read " + std::to_string(at_read));
    start_ok();
    line->feed("sec");
    int empty_reads = 0;
    line->set_before_read([&](ScriptedLine& l) {
      if (empty_reads < 0 || l.unread() != 0) return;
      if (++empty_reads == at_read) {
        l.set_dcd(false);
        l.feed("\r\nNO CARRIER\r\n");
        empty_reads = -1;
      }
    });
    std::array<char, 16> typed{};
    rt->door_line_input(typed, 12);
    EXPECT_EQ(empty_reads, -1);
    EXPECT_TRUE(rt->exit_pending);
    EXPECT_TRUE(rt->remote_off);
    EXPECT_EQ(rt->exit_reason, 1);
    line->set_before_read(nullptr);
    reset();
  }
}

TEST_F(InputTest, LongGapBetweenPollsCountsOneCarrierReading) {
  start_ok();
  // The door was busy for ten seconds; at the poll the carrier is away for a
  // moment. One reading is one miss, not the twenty checks of the gap.
  clock.advance_ms(10000);
  line->set_dcd(false);
  rt->door_poll();
  line->set_dcd(true);
  EXPECT_FALSE(rt->exit_pending);
  for (int i = 0; i < 100; ++i) {
    clock.advance_ms(50);
    rt->door_poll();
  }
  EXPECT_FALSE(rt->exit_pending);
}

TEST_F(InputTest, CarrierWatchStartsAfreshAfterWatchOn) {
  start_ok();
  auto run_for = [&](int64_t ms) {
    const int64_t end = clock.monotonic_ms() + ms;
    while (clock.monotonic_ms() < end) {
      clock.advance_ms(20);
      rt->door_poll();
    }
  };
  line->set_dcd(false);
  run_for(4000);  // eight misses
  rt->door_watch_off();
  run_for(3000);  // a dial-out
  rt->door_watch_on();
  run_for(2500);  // a few more
  EXPECT_FALSE(rt->exit_pending);
  run_for(3000);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 1);
}

TEST_F(InputTest, WatchOffSuspendsTheTimerWork) {
  start_ok();
  rt->door_watch_off();
  line->set_dcd(false);
  clock.advance_ms(10 * kIdleMinuteMs);
  rt->door_poll();
  EXPECT_FALSE(rt->exit_pending);
  line->set_dcd(true);
  rt->door_watch_on();
  clock.advance_ms(1000);
  rt->door_poll();
  EXPECT_FALSE(rt->exit_pending);  // the suspended minutes are not made up
}

}  // namespace
}  // namespace kestro
