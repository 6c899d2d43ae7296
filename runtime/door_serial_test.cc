// The serial side on a scripted line: the receive ring and its RTS throttle,
// Ctrl-K and XOFF, the transmit queue and the small window handed to the
// line, the waits of a send (dead line, stalled line, sysop keys, typed keys),
// door_send_raw, hang-up, purge and the drain at close; on a network stream
// (a socket line) the whole queue handed over, the pieces of a display
// gathered and pushed at its end, and the checks that still run meanwhile.
#include "platform/break_signal.h"
#include "terminal/keys.h"
#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

class SerialTest : public rt_test::VisitTest {};

std::string numbered(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST_F(SerialTest, RingThrottlesAt96AndReleasesAt64) {
  start_ok();
  line->feed(numbered(95));
  rt->door_poll();
  EXPECT_TRUE(line->rts());
  line->feed("x");
  rt->door_poll();
  EXPECT_EQ(rt->ring_count(), 96);
  EXPECT_FALSE(line->rts());
  for (int i = 0; i < 31; ++i) (void)rt->door_receive();
  EXPECT_FALSE(line->rts());  // 65 left
  (void)rt->door_receive();
  EXPECT_TRUE(line->rts());   // 64
}

TEST_F(SerialTest, FullRingLeavesBytesOnTheLine) {
  start_ok();
  const std::string sent = numbered(300);
  line->feed(sent);
  rt->door_poll();
  EXPECT_EQ(rt->ring_count(), 127);
  EXPECT_EQ(line->unread(), 300u - 127u);
  std::string got;
  while (rt->door_char_ready()) got.push_back(static_cast<char>(rt->door_receive()));
  EXPECT_EQ(got, sent);  // nothing dropped, in order
}

TEST_F(SerialTest, CtrlKSetsAbortAndEmptiesQueueWhenChecking) {
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(1000));
  EXPECT_GT(rt->queued(), 0);
  line->feed("a\x0b");
  rt->door_poll();
  EXPECT_TRUE(rt->abort_flag);
  EXPECT_GT(rt->queued(), 0);  // checking off: the queue stays
  EXPECT_EQ(rt->door_receive(), 'a');
  EXPECT_FALSE(rt->door_char_ready());  // Ctrl-K is not input

  rt->door_abort_on();
  line->feed("\x0b");
  rt->door_poll();
  EXPECT_TRUE(rt->door_check_abort());
  EXPECT_EQ(rt->queued(), 0);
  // A string send stops while the abort stands.
  rt->door_print("more");
  EXPECT_EQ(rt->queued(), 0);
  rt->door_abort_off();
  EXPECT_FALSE(rt->abort_flag);
}

TEST_F(SerialTest, XoffPausesAndTheNextByteResumes) {
  start_ok();
  line->feed("\x13");
  rt->door_poll();
  EXPECT_TRUE(rt->xoff_paused());
  rt->door_print("hello");
  EXPECT_EQ(line->written(), "");
  EXPECT_EQ(rt->queued(), 5);
  line->feed("q");
  rt->door_poll();
  EXPECT_FALSE(rt->xoff_paused());
  EXPECT_EQ(line->written(), "hello");
  EXPECT_FALSE(rt->door_char_ready());  // the resuming byte is not input
}

TEST_F(SerialTest, OnlyASmallWindowIsHandedToTheLine) {
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(1000));
  EXPECT_EQ(line->written().size(), 128u);
  EXPECT_EQ(rt->queued(), 1000 - 128);
  rt->door_purge_output();
  line->hold_output(false);
  rt->door_poll();
  EXPECT_EQ(line->written().size(), 128u);
}

TEST_F(SerialTest, DeadLineWhileSendingGivesUp) {
  start_ok();
  line->hold_output(true);
  line->set_dcd(false);
  rt->door_print(numbered(3000));
  EXPECT_TRUE(rt->remote_off);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_TRUE(rt->cts_blocked());
  EXPECT_EQ(rt->exit_reason, 1);  // the caller is gone
  EXPECT_LT(clock.elapsed_ms(), 1000);
  EXPECT_EQ(rt->queued(), 0);  // and nothing of the text is left for the modem
}

TEST_F(SerialTest, OutputQueuedForACallerWhoIsGoneNeverReachesTheModem) {
  // The carrier watch finds the caller gone with a screen still queued:
  // after the carrier drop the modem is in command state, and the rest of
  // the screen must not reach it as command lines.
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(2000));
  ASSERT_EQ(rt->queued(), 2000 - 128);
  line->set_dcd(false);
  while (!rt->exit_pending && clock.elapsed_ms() < 10000) {
    clock.advance_ms(20);
    rt->door_poll();
  }
  ASSERT_TRUE(rt->exit_pending);
  ASSERT_EQ(rt->exit_reason, 1);
  EXPECT_EQ(rt->queued(), 0);
  line->hold_output(false);
  rt->door_delay(7);  // the door's own waits before it hangs up
  EXPECT_EQ(line->written(), numbered(128));
}

TEST_F(SerialTest, StalledLineWithCarrierGivesUpBoundedly) {
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(3000));
  EXPECT_TRUE(rt->remote_off);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 0);  // the carrier is still there
  EXPECT_GE(clock.elapsed_ms(), 10000);
  EXPECT_LT(clock.elapsed_ms(), 12000);
}

TEST_F(SerialTest, SlowLineDeliversEverything) {
  start_ok();
  line->set_write_limit(16);
  const std::string text = numbered(5000);
  rt->door_print(text);
  while (rt->queued() > 0) {
    clock.advance_ms(10);
    rt->door_poll();
  }
  EXPECT_EQ(line->written(), text);
  EXPECT_FALSE(rt->exit_pending);
}

TEST_F(SerialTest, SysopKeyDuringASendWaitActsAndIsNotForgotten) {
  start_ok();
  line->hold_output(true);
  line->at(clock.monotonic_ms() + 2000, [](ScriptedLine& l) { l.hold_output(false); });
  console.push_key(function_key(8));
  rt->door_print(numbered(3000));
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 3);
  EXPECT_FALSE(rt->remote_off);
}

TEST_F(SerialTest, KeysTypedWhileASendWaitsStayQueued) {
  start_ok();
  line->hold_output(true);
  line->at(clock.monotonic_ms() + 2000, [](ScriptedLine& l) { l.hold_output(false); });
  console.push_keys("ab");
  line->feed("c");
  rt->door_print(numbered(3000));
  EXPECT_FALSE(rt->exit_pending);
  EXPECT_EQ(rt->door_getkey(), 'a');
  EXPECT_EQ(rt->door_getkey(), 'b');
  EXPECT_EQ(rt->door_getkey(), 'c');
}

TEST_F(SerialTest, CharacterSendWaitsForRoomInsteadOfDropping) {
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(128 + 2047));
  EXPECT_EQ(rt->queued(), 2047);
  line->at(clock.monotonic_ms() + 1000, [](ScriptedLine& l) { l.hold_output(false); });
  rt->door_putc('Z');
  while (rt->queued() > 0) {
    clock.advance_ms(10);
    rt->door_poll();
  }
  EXPECT_EQ(line->written().size(), 128u + 2047u + 1u);
  EXPECT_EQ(line->written().back(), 'Z');
}

TEST_F(SerialTest, SendWaitsWhileTheCallerHoldsXoff) {
  start_ok();
  line->feed("\x13");
  rt->door_poll();
  line->feed_at(clock.monotonic_ms() + 3000, "q");
  const std::string text = numbered(128 + 2047 + 100);
  rt->door_print(text);
  EXPECT_FALSE(rt->exit_pending);
  EXPECT_FALSE(rt->xoff_paused());
  EXPECT_GE(clock.elapsed_ms(), 3000);
  while (rt->queued() > 0) {
    clock.advance_ms(10);
    rt->door_poll();
  }
  EXPECT_EQ(line->written(), text);
  EXPECT_FALSE(rt->door_char_ready());
}

TEST_F(SerialTest, CallerBytesNeverReachSysopFunctions) {
  start_ok();
  line->feed(std::string("\0\x42", 2));  // NUL and F8's scan code
  DoorKey k = 0;
  for (int i = 0; i < 3 && k == 0; ++i) k = rt->door_getkey();
  EXPECT_EQ(k, 13);
  EXPECT_EQ(rt->scan_code, 0x4200);
  EXPECT_FALSE(rt->exit_pending);
}

TEST_F(SerialTest, PurgeInputGivesTheRingFromPositionZero) {
  start_ok();
  line->feed("old bytes");
  rt->door_poll();
  (void)rt->door_receive();
  const auto& ring = rt->door_purge_input();
  EXPECT_EQ(rt->ring_count(), 0);
  line->feed("\r\nCONNECT 2400\r\n");
  rt->door_poll();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ring.data())), "\r\nCONNECT 2400\r\n");
}

TEST_F(SerialTest, SendRawGoesStraightToTheModem) {
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(500));
  line->hold_output(false);
  line->clear_written();
  rt->door_send_raw("ATZ\r");
  EXPECT_EQ(line->written(), "ATZ\r");
  EXPECT_EQ(rt->queued(), 0);
  // Carrier is no longer required: a missing one is not a dead line.
  line->set_dcd(false);
  EXPECT_EQ(rt->door_modem_status(), 0);
}

TEST_F(SerialTest, HangupDropsDtrAndSendsAth1) {
  start_ok();
  clock.advance_ms(1000);
  const int64_t t0 = clock.monotonic_ms();
  rt->door_hangup();
  std::vector<std::pair<int64_t, bool>> dtr;
  for (const LineEvent& e : line->events()) {
    if (e.kind == LineEvent::Kind::dtr && e.at_ms >= t0) dtr.emplace_back(e.at_ms - t0, e.on);
  }
  ASSERT_EQ(dtr.size(), 2u);
  EXPECT_FALSE(dtr[0].second);
  EXPECT_TRUE(dtr[1].second);
  EXPECT_EQ(dtr[1].first - dtr[0].first, 2000);
  EXPECT_EQ(line->written(), "ATH1\r");
}

TEST_F(SerialTest, HangupOnLocalVisitDoesNothing) {
  drop.connect_speed = "Local";
  start_ok();
  const size_t events = line->events().size();
  rt->door_hangup();
  EXPECT_EQ(line->events().size(), events);
}

TEST_F(SerialTest, ModemStatus) {
  struct Case {
    bool dcd, cts, required;
    int status;
  };
  const Case cases[] = {{true, true, true, 0},  {false, true, true, 3}, {false, true, false, 0},
                        {true, false, true, 1}, {false, false, true, 3}};
  start_ok();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dcd << c.cts << c.required);
    line->set_dcd(c.dcd);
    line->set_cts(c.cts);
    if (c.required) rt->door_watch_on(); else rt->door_watch_off();
    EXPECT_EQ(rt->door_modem_status(), c.status);
    EXPECT_EQ(rt->door_carrier(), c.dcd ? 0x80 : 0);
  }
}

TEST_F(SerialTest, CloseGivesUpOnAStuckQueue) {
  start_ok();
  line->hold_output(true);
  rt->door_print(numbered(600));
  (void)rt->door_shutdown();
  EXPECT_TRUE(line->is_closed());
  EXPECT_TRUE(rt->cts_blocked());
  EXPECT_LT(clock.elapsed_ms(), 30000);
}

TEST_F(SerialTest, CloseDrainsWhatIsQueued) {
  start_ok();
  line->set_write_limit(8);
  const std::string text = numbered(700);
  rt->door_print(text);
  rt->exit_messages[0] = "";
  (void)rt->door_shutdown();
  EXPECT_EQ(line->written().substr(0, text.size()), text);
  EXPECT_FALSE(rt->cts_blocked());
}

// ---- A network stream ----------------------------------------------------------

// A screen of lines "LINE nnnnnn ..." of at least `size` bytes.
std::string screen_text(size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "LINE %06d the quick brown fox jumps over the lazy dog\r\n", i);
    out += line;
  }
  return out;
}

class StreamTest : public SerialTest {
 protected:
  void start_stream() {
    start_ok();
    line->set_network_stream(true);
    rt->drop().page_length = 0;  // no More prompts
  }
};

TEST_F(StreamTest, TheWholeQueueIsHandedOverWithoutAskingTheUnsentCount) {
  start_stream();
  line->hold_output(true);  // the kernel keeps it all: nothing is "sent"
  const int asked = line->output_pending_calls();
  const std::string text = numbered(1500);
  rt->door_print(text);
  EXPECT_EQ(line->written(), text);
  EXPECT_EQ(rt->queued(), 0);
  EXPECT_EQ(line->output_pending_calls(), asked);
}

TEST_F(StreamTest, ADisplayGathersItsPiecesAndPushesThemAtTheEnd) {
  start_stream();
  const int asked = line->output_pending_calls();
  const std::string text = screen_text(200000);
  ASSERT_EQ(rt->door_show_text(text), 0);
  // door_show_text starts with a line end.
  EXPECT_EQ(line->written(), "\r\n" + text);
  EXPECT_FALSE(line->kept_back()) << "the display's last bytes stayed in the kernel";
  size_t writes = 0;
  for (const LineEvent& e : line->events()) writes += e.kind == LineEvent::Kind::write;
  // Pieces of 254 bytes gathered in the 2047-byte queue (a hand-over is one
  // write, two where the queue wraps), not one write each.
  EXPECT_LT(writes, text.size() / 512) << writes << " writes";
  EXPECT_EQ(line->output_pending_calls(), asked);
}

TEST_F(StreamTest, PartialSendsDeliverEverythingInOrder) {
  start_stream();
  line->set_write_limit(700);  // the kernel takes a little at a time
  const std::string text = screen_text(60000);
  ASSERT_EQ(rt->door_show_text(text), 0);
  while (rt->queued() > 0 && clock.elapsed_ms() < 60000) {
    clock.advance_ms(10);
    rt->door_poll();
  }
  EXPECT_EQ(line->written(), "\r\n" + text);
  EXPECT_FALSE(rt->exit_pending);
  EXPECT_FALSE(line->kept_back());
}

// The clock runs while the display goes out (each hand-over to the line
// takes 5 ms of it): the ticks still come between the pieces, so a carrier
// that drops in the middle ends the display after the misses it takes, not
// at the end of the text.
TEST_F(StreamTest, TheClockIsWatchedInTheMiddleOfALongSend) {
  start_stream();
  const int64_t began = clock.elapsed_ms();
  line->set_responder([&](ScriptedLine&, std::string_view) { clock.advance_ms(5); });
  line->set_dcd_at(began + 1000, false);
  const std::string text = screen_text(4000000);
  ASSERT_EQ(rt->door_show_text(text), 0);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_LT(line->written().size(), text.size() / 2);
  EXPECT_LT(clock.elapsed_ms() - began, 1000 + 10000);
}

struct MidSendCase {
  const char* name;
  bool ctrl_k;  // the caller's Ctrl-K; else the sysop's Ctrl-Break
};

// The clock stands still while the display runs (nothing waits): the line is
// still read and the break flag still looked at as the bytes go out, and
// the display stops soon after.
TEST_F(StreamTest, CtrlKAndBreakAreObeyedInTheMiddleOfALongSend) {
  for (const MidSendCase& c : {MidSendCase{"Ctrl-K", true}, MidSendCase{"break", false}}) {
    SCOPED_TRACE(c.name);
    reset();
    start_stream();
    constexpr size_t kAt = 100000;
    bool done = false;
    line->set_responder([&](ScriptedLine& l, std::string_view) {
      if (done || l.written().size() < kAt) return;
      done = true;
      if (c.ctrl_k) l.feed("\x0b");
      else request_break();
    });
    const int64_t began = clock.elapsed_ms();
    const std::string text = screen_text(1000000);
    ASSERT_EQ(rt->door_show_text(text), 0);
    ASSERT_TRUE(done);
    // Read within 16 KiB of output, then what the queue and a piece held.
    EXPECT_LT(line->written().size(), kAt + 16384 + 2048 + 256);
    EXPECT_EQ(clock.elapsed_ms(), began);
    if (!c.ctrl_k) {
      EXPECT_TRUE(rt->exit_pending);
    }
    (void)take_break_request();
  }
}

}  // namespace
}  // namespace kestro
