// The scripted phone line: timed arrivals, modem-line changes, write limits,
// held output, faults and the record of what the program did.
#include "line/scripted_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"

namespace kestro {
namespace {

IoResult write_text(Line& line, std::string_view text) {
  return line.write_some(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Collects input until a read returns a status other than ok. An error or closed line ends the
// loop just as would_block does, so an empty result alone does not tell which it was.
std::string read_all(Line& line) {
  std::string out;
  uint8_t buf[16];
  for (;;) {
    IoResult r = line.read_some(buf, sizeof buf);
    if (r.status != IoStatus::ok) break;
    out.append(reinterpret_cast<const char*>(buf), r.count);
  }
  return out;
}

class ScriptedLineTest : public ::testing::Test {
 protected:
  // Declared before the line because members are built in this order and the line is constructed
  // from the clock.
  ManualClock clock{DateTime{.year = 1992, .month = 4, .day = 1, .hour = 17, .minute = 1}};
  ScriptedLine line{clock};
};

TEST_F(ScriptedLineTest, TimedArrivalsAppearWhenTheClockReachesThem) {
  line.feed("A");
  line.feed_at(500, "B");
  line.feed_at(200, "C");
  line.at(200, [](ScriptedLine& l) { l.feed("D"); });  // same time: scheduled order
  EXPECT_EQ(read_all(line), "A");
  // One millisecond short of the 200 mark: nothing may show yet, and the next single step must
  // release both "C" and "D".
  clock.advance_ms(199);
  EXPECT_EQ(read_all(line), "");
  clock.advance_ms(1);
  EXPECT_EQ(read_all(line), "CD");
  clock.advance_ms(1000);
  EXPECT_EQ(line.unread(), 1u);
  EXPECT_EQ(read_all(line), "B");
  uint8_t b;
  EXPECT_EQ(line.read_some(&b, 1).status, IoStatus::would_block);
}

TEST_F(ScriptedLineTest, CarrierDropAtAGivenTime) {
  EXPECT_TRUE(line.modem_status().dcd);
  line.set_dcd_at(12000, false);
  // Scheduled after the later carrier drop, so the line has to act by due time, not by the order
  // of the calls. At 5 s only CTS has fallen; 5 + 7 s lands exactly on the 12000 mark.
  line.set_cts_at(3000, false);
  clock.advance_seconds(5);
  ModemStatus s = line.modem_status();
  EXPECT_TRUE(s.dcd);
  EXPECT_FALSE(s.cts);
  clock.advance_seconds(7);
  EXPECT_FALSE(line.modem_status().dcd);
}

TEST_F(ScriptedLineTest, RecordsWritesAndModemLineChangesWithTheirTimes) {
  ASSERT_EQ(write_text(line, "AT").count, 2u);
  clock.advance_ms(50);
  line.set_dtr(false);
  clock.advance_ms(2000);
  line.set_dtr(true);
  line.set_rts(false);
  line.purge_input();
  line.purge_output();
  line.close();
  line.close();  // once only

  const auto& ev = line.events();
  // An assertion that stops the test, since the checks below index up to ev[6]. The second close()
  // must add no event.
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[0].kind, LineEvent::Kind::write);
  EXPECT_EQ(ev[0].bytes, "AT");
  EXPECT_EQ(ev[0].at_ms, 0);
  EXPECT_EQ(ev[1].kind, LineEvent::Kind::dtr);
  EXPECT_FALSE(ev[1].on);
  EXPECT_EQ(ev[1].at_ms, 50);
  EXPECT_EQ(ev[2].kind, LineEvent::Kind::dtr);
  EXPECT_TRUE(ev[2].on);
  EXPECT_EQ(ev[2].at_ms - ev[1].at_ms, 2000);
  EXPECT_EQ(ev[3].kind, LineEvent::Kind::rts);
  EXPECT_EQ(ev[4].kind, LineEvent::Kind::purge_input);
  EXPECT_EQ(ev[5].kind, LineEvent::Kind::purge_output);
  EXPECT_EQ(ev[6].kind, LineEvent::Kind::close);
  EXPECT_TRUE(line.dtr());
  EXPECT_FALSE(line.rts());
  EXPECT_TRUE(line.is_closed());
  EXPECT_EQ(write_text(line, "x").status, IoStatus::error);
}

TEST_F(ScriptedLineTest, WriteLimitAndHeldOutputModelFlowControl) {
  line.set_write_limit(3);
  IoResult r = write_text(line, "HELLO");
  EXPECT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(r.count, 3u);
  // A limit of 0 must give would_block rather than ok with a count of 0: a sender that retries at
  // once after ok would otherwise spin without letting time pass.
  line.set_write_limit(0);
  EXPECT_EQ(write_text(line, "LO").status, IoStatus::would_block);
  EXPECT_EQ(line.written(), "HEL");

  line.set_write_limit(100);
  line.hold_output(true);
  EXPECT_EQ(write_text(line, "LO").count, 2u);
  EXPECT_EQ(line.output_pending(), 2u);
  // Empties the held bytes but leaves the record alone, so written() ends as "HEL" + "LO" + "!!!".
  line.purge_output();
  EXPECT_EQ(line.output_pending(), 0u);
  EXPECT_EQ(write_text(line, "!!!").count, 3u);
  line.hold_output(false);
  EXPECT_EQ(line.output_pending(), 0u);
  EXPECT_EQ(line.written(), "HELLO!!!");  // purging does not unsay what was taken
}

TEST_F(ScriptedLineTest, PurgeInputDropsOnlyWhatHasArrived) {
  line.feed("old");
  line.feed_at(100, "new");
  // Runs at time 0, when "old" has arrived and "new" is still 100 ms away.
  line.purge_input();
  clock.advance_ms(100);
  EXPECT_EQ(read_all(line), "new");
}

TEST_F(ScriptedLineTest, FaultsAndHealing) {
  line.feed("x");
  // The fault hides the unread "x" without dropping it; it is read once the status is set back to
  // ok.
  line.fail(IoStatus::error, EIO);
  uint8_t b;
  IoResult r = line.read_some(&b, 1);
  EXPECT_EQ(r.status, IoStatus::error);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(write_text(line, "y").status, IoStatus::error);
  line.fail(IoStatus::closed);
  EXPECT_EQ(line.read_some(&b, 1).status, IoStatus::closed);
  line.fail(IoStatus::ok);
  EXPECT_EQ(read_all(line), "x");
}

TEST_F(ScriptedLineTest, ResponderAnswersLikeAModem) {
  std::string command;
  line.set_responder([&](ScriptedLine& l, std::string_view bytes) {
    // A command may come in pieces, here one character per write, so the bytes are gathered until
    // the CR that ends it.
    command += bytes;
    if (command.ends_with("\r")) {
      if (command.starts_with("ATDT")) {
        l.feed_at(clock.monotonic_ms() + 20000, "\r\nCONNECT 2400\r\n");
        l.set_dcd_at(clock.monotonic_ms() + 20000, true);
      } else {
        l.feed("\r\nOK\r\n");
      }
      command.clear();
    }
  });
  // The line starts with carrier up, as the carrier test shows, so it is dropped first to make the
  // later rise visible.
  line.set_dcd(false);
  for (char c : std::string("ATZ\r")) ASSERT_EQ(write_text(line, std::string(1, c)).count, 1u);
  EXPECT_EQ(read_all(line), "\r\nOK\r\n");
  ASSERT_EQ(write_text(line, "ATDT5551212\r").count, 12u);
  // One second before the 20000 ms at which both the CONNECT text and the carrier are due.
  clock.advance_seconds(19);
  EXPECT_FALSE(line.modem_status().dcd);
  clock.advance_seconds(1);
  EXPECT_TRUE(line.modem_status().dcd);
  EXPECT_EQ(read_all(line), "\r\nCONNECT 2400\r\n");
}

}  // namespace
}  // namespace kestro
