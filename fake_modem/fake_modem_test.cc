// The fake modem against the real ip232 line over loopback TCP: AT commands,
// scripted callees, DTR hang-ups, carrier reports and connection drops, with
// the modem's event record checked for order and gaps. The modem runs in real
// time, so every wait here is a few milliseconds.
#include "fake_modem/fake_modem.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"
#include "line/line_ip232.h"

namespace kestro {
namespace {

using Kind = ModemEvent::Kind;
using Answer = CalleeScript::Answer;

// Kept generous because the modem answers on its own thread in real time: a loaded machine makes a
// test slower, not wrong. Only a failing expectation costs the full five seconds.
constexpr int kWaitMs = 5000;  // a bound for what must happen, never waited out when it does

// The client's end of the connection, driven by the test's own thread. Bytes gather in `received`
// until a test clears it, and expect() searches all of it, so clear it before waiting for a word
// that an earlier command may also have produced, such as OK.
class Door {
 public:
  // A constructor cannot use ASSERT_TRUE, which returns from the function it stands in, so a
  // failed connect leaves `line` null here. Each test therefore asserts door.line before it uses
  // the door.
  Door(FakeModem& modem, Clock& clock) {
    Ip232Line::Opened o = Ip232Line::connect("127.0.0.1", modem.port(), clock);
    EXPECT_TRUE(o.line) << o.error;
    line = std::move(o.line);
  }
  // Returns once the line has taken all the bytes, which does not mean that the modem has read
  // them. The ASSERT inside ends only send(), not the calling test.
  void send(std::string_view s) {
    size_t done = 0;
    while (done < s.size()) {
      IoResult r = line->write_some(reinterpret_cast<const uint8_t*>(s.data()) + done,
                                    s.size() - done);
      // would_block is no failure: the loop offers the remaining bytes again from `done`, so a
      // partial write neither loses nor repeats any.
      ASSERT_TRUE(r.status == IoStatus::ok || r.status == IoStatus::would_block);
      done += r.count;
    }
  }
  // Reads until `text` has arrived (true) or the wait ends.
  bool expect(std::string_view text, int wait_ms = kWaitMs) {
    // The deadline is in real time even when the line was given a ManualClock, because the modem's
    // thread runs in real time too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Searching before reading means that text which came in during an earlier wait counts at
    // once, and searching the whole buffer finds text split between two reads.
    while (received.find(text) == std::string::npos) {
      if (!pump_until(end)) return false;
    }
    return true;
  }
  // Reads until the carrier is `on` (true) or the wait ends.
  bool carrier(bool on, int wait_ms = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Carrier reports travel in the same byte stream as the data, so the status moves only as the
    // line is read. Data that arrives meanwhile is kept in `received` for a later expect().
    while (line->modem_status().dcd != on) {
      if (!pump_until(end)) return false;
    }
    return true;
  }
  std::unique_ptr<Ip232Line> line;
  std::string received;
  bool closed = false;

 private:
  // One step of waiting and reading. False means only that the deadline has passed; a step that
  // read nothing, or found the line closed, still returns true, and the caller checks its own
  // condition again.
  bool pump_until(std::chrono::steady_clock::time_point end) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // A closed line has no descriptor (-1), so there is nothing to poll. The 5 ms limit below
    // keeps the caller's deadline accurate to about that much.
    if (line->poll_fd() >= 0) {
      pollfd p{line->poll_fd(), POLLIN, 0};
      poll(&p, 1, 5);
    }
    uint8_t buf[256];
    IoResult r = line->read_some(buf, sizeof buf);
    if (r.status == IoStatus::ok) received.append(reinterpret_cast<char*>(buf), r.count);
    if (r.status == IoStatus::closed) closed = true;
    return true;
  }
};

// Gives the first match at or after index `from`, or null; an empty `text` matches any text. The
// result points into `evs`, so the vector must outlive it, and comparing two results from the same
// vector with < compares their places in the record, even for events of the same millisecond.
const ModemEvent* find(const std::vector<ModemEvent>& evs, Kind kind, std::string_view text = {},
                       size_t from = 0) {
  for (size_t i = from; i < evs.size(); ++i)
    if (evs[i].kind == kind && (text.empty() || evs[i].text == text)) return &evs[i];
  return nullptr;
}

TEST(FakeModem, AnswersAtCommands) {
  FakeModem modem(FakeModemScript{});
  ASSERT_NE(modem.port(), 0) << modem.error();
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  // The default script reports the carrier state at connect, so the line need not assume one.
  EXPECT_TRUE(door.line->carrier_reported_at_open());  // FF 00 at once: on hook
  EXPECT_FALSE(door.line->modem_status().dcd);

  struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"AT\r", "\r\nOK\r\n"},
      {"ATZ\r", "\r\nOK\r\n"},
      {"at&c1&d2 s0=0 q0v1x4e0\r", "\r\nOK\r\n"},
      {"ATH1\r", "\r\nOK\r\n"},
      {"ATH0\r", "\r\nOK\r\n"},
      {"ATJ\r", "\r\nERROR\r\n"},
      {"ATH7\r", "\r\nERROR\r\n"},
      {"ATS=1\r", "\r\nERROR\r\n"},
      {"Goodbye, Thanks for calling...ATH1\r", "\r\nOK\r\n"},  // text before AT is skipped
  };
  // The wait finds the reply, and the exact comparison after it then catches an echo or a second
  // answer that came along with it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    door.received.clear();
    door.send(c.command);
    EXPECT_TRUE(door.expect(c.reply));
    EXPECT_EQ(door.received, c.reply);
  }
  // Something that is not a command gets no answer; the next command does.
  door.received.clear();
  // The LF after the first CR falls in front of the second command and must not keep its AT from
  // being recognised.
  door.send("hello\r\nAT\r");
  EXPECT_TRUE(door.expect("OK"));
  EXPECT_EQ(door.received, "\r\nOK\r\n");

  const auto evs = modem.events();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.front().kind, Kind::client_connected);
  std::vector<std::string> commands;
  for (const auto& e : evs)
    if (e.kind == Kind::command) commands.push_back(e.text);
  // Nine lines from the table, then "hello" and the last AT: a line that gets no answer is
  // recorded as a command all the same.
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands[0], "AT");
  EXPECT_EQ(commands[2], "at&c1&d2 s0=0 q0v1x4e0");
  EXPECT_EQ(commands[9], "hello");
}

TEST(FakeModem, DialConnectsTypesAndHangsUp) {
  FakeModemScript script;
  CalleeScript callee;
  callee.answer_delay_ms = 40;
  callee.speed = 2400;
  // The second run holds an FF, which doubles on the wire and must reach the door as a single
  // byte.
  callee.keys = {{30, "Y"}, {20, "\xFF" "\r"}};
  callee.hangup_after_ms = 60;
  script.dials.push_back(callee);
  FakeModem modem(script);
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);

  door.send("ATDT555-1212\r");
  ASSERT_TRUE(door.expect("\r\nCONNECT 2400\r\n"));
  ASSERT_TRUE(door.carrier(true));
  ASSERT_TRUE(door.expect("Y\xFF\r"));
  // This has to reach the modem within the 60 ms between the last keys and the hang-up, since
  // received_data() holds only what came while online. A shorter hangup_after_ms would make the
  // check below depend on scheduling.
  door.send("PASSWORD\xFF\r");
  ASSERT_TRUE(door.carrier(false));
  ASSERT_TRUE(door.expect("\r\nNO CARRIER\r\n"));
  EXPECT_EQ(modem.received_data(), "PASSWORD\xFF\r");

  const auto evs = modem.events();
  const ModemEvent* dial = find(evs, Kind::dial);
  const ModemEvent* connect = find(evs, Kind::result, "CONNECT 2400");
  const ModemEvent* up = find(evs, Kind::carrier);
  const ModemEvent* first_keys = find(evs, Kind::keys, "Y");
  const ModemEvent* hangup = find(evs, Kind::hangup, "callee");
  ASSERT_TRUE(dial && connect && up && first_keys && hangup);
  EXPECT_EQ(dial->text, "555-1212");
  EXPECT_TRUE(up->on);
  // Only lower bounds are checked: a busy machine can make a timer late, but it must not fire
  // early.
  EXPECT_GE(connect->at_ms - dial->at_ms, 40);
  EXPECT_GE(first_keys->at_ms - connect->at_ms, 30);
  // The delays add up from the connect: "Y" at 30 ms, the second run at 50, the hang-up at 110.
  EXPECT_GE(hangup->at_ms - connect->at_ms, 30 + 20 + 60);
  EXPECT_LT(connect, up);
  EXPECT_LT(up, first_keys);
  EXPECT_LT(first_keys, hangup);
}

// A callee who answers prompts: each run of keys waits for its prompt (the
// script's, or the run's own) from the door after the run before it,
// however late the door shows it (here only once the door has seen the
// carrier, when keys of delay 0 would already have gone); a prompt cut
// between two writes still counts, one shown before the run before it does
// not.
TEST(FakeModem, CalleeTypesOnlyOnceThePromptHasArrived) {
  FakeModemScript script;
  CalleeScript callee;
  callee.speed = 9600;
  // The third member of the second run is its own prompt, which takes the place of the script's
  // "Password: " for that run alone.
  callee.keys = {{0, "first\r"}, {0, "second\r", "Again: "}};
  callee.type_after_text = "Password: ";
  callee.hangup_after_ms = 10;
  script.dials.push_back(callee);
  FakeModem modem(script);
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);

  door.send("ATDT5551212\r");
  ASSERT_TRUE(door.expect("\r\nCONNECT 9600\r\n"));
  ASSERT_TRUE(door.carrier(true));
  // "Again: " is shown here before the first run is typed, so it must not release the second run;
  // "Password: " at the end releases the first.
  door.send("Again: Hello.\r\nPassword: ");
  ASSERT_TRUE(door.expect("first\r"));
  door.send("Wrong.\r\nAg");
  // Waiting until the first half is on record keeps TCP from delivering both halves in one read,
  // which would leave the cut prompt untested.
  ASSERT_TRUE(modem.wait_for([](const std::vector<ModemEvent>& evs) {
    return find(evs, Kind::data, "Wrong.\r\nAg") != nullptr;
  }, kWaitMs));
  door.send("ain: ");
  ASSERT_TRUE(door.expect("second\r"));
  ASSERT_TRUE(door.carrier(false));
  ASSERT_TRUE(door.expect("\r\nNO CARRIER\r\n"));  // sent after the hang-up is recorded

  const auto evs = modem.events();
  const ModemEvent* up = find(evs, Kind::carrier);
  const ModemEvent* first_prompt = find(evs, Kind::data, "Again: Hello.\r\nPassword: ");
  const ModemEvent* first = find(evs, Kind::keys, "first\r");
  const ModemEvent* second_prompt_end = find(evs, Kind::data, "ain: ");
  const ModemEvent* second = find(evs, Kind::keys, "second\r");
  const ModemEvent* hangup = find(evs, Kind::hangup, "callee");
  ASSERT_TRUE(up && first_prompt && first && second_prompt_end && second && hangup);
  EXPECT_LT(up, first_prompt);
  EXPECT_LT(first_prompt, first);
  EXPECT_LT(first, second_prompt_end);
  EXPECT_LT(second_prompt_end, second);
  EXPECT_LT(second, hangup);
  EXPECT_GE(hangup->at_ms - second->at_ms, 10);
}

TEST(FakeModem, FailedCallsAndThePhoneBook) {
  FakeModemScript script;
  // The first four dials use these up in order whatever number is dialled, which is why the loop
  // can dial "1" each time.
  script.dials = {CalleeScript::answering(Answer::busy), CalleeScript::answering(Answer::no_carrier),
                  CalleeScript::answering(Answer::no_dialtone), CalleeScript::answering(Answer::ring)};
  // The key is digits only: "555 1212" is looked up as "5551212".
  script.phone_book["5551212"] = CalleeScript::answering(Answer::busy, 10);
  FakeModem modem(script);
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  for (const char* word : {"BUSY", "NO CARRIER", "NO DIALTONE", "RING"}) {
    SCOPED_TRACE(word);
    door.received.clear();
    door.send("ATDT1\r");
    EXPECT_TRUE(door.expect(std::string("\r\n") + word + "\r\n"));
  }
  door.received.clear();
  door.send("ATDP555 1212\r");  // after the scripted dials: the book, by digits
  EXPECT_TRUE(door.expect("\r\nBUSY\r\n"));
  door.received.clear();
  door.send("ATD9\r");  // in neither: nobody answers
  // Silence can only be shown by waiting the time out, hence the short 80 ms. Every result word is
  // framed by CR LF, so any answer at all would be noticed.
  EXPECT_FALSE(door.expect("\r\n", 80));
  EXPECT_FALSE(door.line->modem_status().dcd);
  const auto evs = modem.events();
  const ModemEvent* last_dial = nullptr;
  // find() would give the first of the six dials; the loop keeps the last.
  for (const auto& e : evs)
    if (e.kind == Kind::dial) last_dial = &e;
  ASSERT_NE(last_dial, nullptr);
  EXPECT_EQ(last_dial->text, "9");
}

TEST(FakeModem, DtrLowHangsUp) {
  FakeModemScript script;
  script.online_at_connect = CalleeScript{};
  FakeModem modem(script);
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  EXPECT_TRUE(door.line->carrier_reported_at_open());
  EXPECT_TRUE(door.line->modem_status().dcd);
  door.line->set_dtr(false);
  ASSERT_TRUE(door.carrier(false));
  door.line->set_dtr(true);
  // The second dtr event is the return to high. Without this wait, modem.dtr() could be read
  // before the modem's thread had taken in the change.
  ASSERT_TRUE(modem.wait_for_kind(Kind::dtr, kWaitMs, 2));
  EXPECT_TRUE(modem.dtr());
  EXPECT_FALSE(modem.online());

  const auto evs = modem.events();
  const ModemEvent* low = find(evs, Kind::dtr);
  const ModemEvent* hangup = find(evs, Kind::hangup);
  ASSERT_TRUE(low && hangup);
  EXPECT_FALSE(low->on);
  EXPECT_EQ(hangup->text, "dtr");
  EXPECT_LT(low, hangup);
  // The search starts one past the low event, whose index is its distance from the start of the
  // vector; from the start it would find the low one again.
  const ModemEvent* high = find(evs, Kind::dtr, {}, static_cast<size_t>(low - evs.data()) + 1);
  ASSERT_NE(high, nullptr);
  EXPECT_TRUE(high->on);
  // Nothing is said on a DTR hang-up; the modem is back in command mode.
  door.received.clear();
  door.send("AT\r");
  EXPECT_TRUE(door.expect("\r\nOK\r\n"));
  EXPECT_EQ(door.received, "\r\nOK\r\n");
}

TEST(FakeModem, ConnectionDropIsCarrierLost) {
  FakeModemScript script;
  CalleeScript caller;
  caller.keys = {{10, "N"}};
  caller.drop_after_ms = 20;
  script.online_at_connect = caller;
  FakeModem modem(script);
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  ASSERT_TRUE(door.expect("N"));
  ASSERT_TRUE(modem.wait_for_kind(Kind::dropped, kWaitMs));
  // The modem has closed its side by now, but the door learns of it only by reading, so the
  // carrier falls here without a report or a "NO CARRIER".
  ASSERT_TRUE(door.carrier(false));
  EXPECT_FALSE(door.line->modem_status().dsr);
  uint8_t b;
  EXPECT_EQ(door.line->read_some(&b, 1).status, IoStatus::closed);
  EXPECT_EQ(door.line->poll_fd(), -1);
}

TEST(FakeModem, OneClientAtATime) {
  FakeModem modem(FakeModemScript{});
  RealClock clock;
  Door first(modem, clock);
  ASSERT_TRUE(first.line);
  // A refused client is sent no status, and connecting can wait for one on the line's clock. A
  // ManualClock lets that wait pass without real time.
  ManualClock manual{DateTime{}};
  Door second(modem, manual);
  ASSERT_TRUE(modem.wait_for_kind(Kind::client_refused, kWaitMs));
  ASSERT_TRUE(second.line);
  EXPECT_TRUE(second.carrier(false));  // closed at once: carrier lost
  first.send("AT\r");
  EXPECT_TRUE(first.expect("OK"));
  first.line->close();
  // The modem must have noticed that the first client left before the third connects, or the third
  // could be refused as a second client.
  ASSERT_TRUE(modem.wait_for_kind(Kind::client_left, kWaitMs));
  Door third(modem, clock);  // the next client is served
  ASSERT_TRUE(third.line);
  third.send("AT\r");
  EXPECT_TRUE(third.expect("OK"));
}

TEST(FakeModem, SilentModemLeavesTheCarrierToTheOneSecondRule) {
  FakeModemScript script;
  script.report_status_at_connect = false;
  FakeModem modem(script);
  ManualClock clock{DateTime{}};
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  EXPECT_FALSE(door.line->carrier_reported_at_open());
  // The manual clock shows that the line waited exactly its limit for a first report; with none,
  // it takes the carrier as up.
  EXPECT_EQ(clock.elapsed_ms(), kIp232FirstStatusWaitMs);
  EXPECT_TRUE(door.line->modem_status().dcd);
}

TEST(FakeModem, IncomingRingWhileOnHook) {
  FakeModemScript script;
  script.incoming_rings_ms = {20};
  FakeModem modem(script);
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  EXPECT_TRUE(door.expect("\r\nRING\r\n"));
  EXPECT_FALSE(door.line->modem_status().dcd);
  // The bytes can reach the door before the test sees the event in the record, so the record is
  // waited for separately.
  ASSERT_TRUE(modem.wait_for_kind(Kind::result, kWaitMs));
  EXPECT_EQ(find(modem.events(), Kind::result)->text, "RING");
}

// GSM text mode: the SIM's state, text mode, the prompt, the text up to
// Ctrl-Z, the network's answer in the order scripted, and each delivered
// message in the record with its number.
TEST(FakeModem, TakesTextMessagesInTextMode) {
  FakeModemScript script;
  script.sms_errors = {0, 500};  // the first delivered, the second refused
  FakeModem modem(script);
  ASSERT_NE(modem.port(), 0) << modem.error();
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);

  // The order matters, as modes carry over from step to step: AT+CMGS is refused with 304 until
  // AT+CMGF=1. The refused message still uses up a number, so the next is +CMGS: 3, and a CR
  // within a text brings a new prompt and is stored as a line feed.
  struct {
    const char* sent;
    const char* reply;
  } steps[] = {
      {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CMGS=\"+18135550123\"\r", "\r\n+CMS ERROR: 304\r\n"},  // not in text mode yet
      {"AT+CMGF=1\r", "\r\nOK\r\n"},
      {"AT+CMGF?\r", "\r\n+CMGF: 1\r\n\r\nOK\r\n"},
      {"AT+CMGS=\"+18135550123\"\r", "\r\n> "},
      {"Your code is 123456.\x1A", "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
      {"AT+CMGS=\"+18135550123\"\r", "\r\n> "},
      {"Your code is 123456.\x1A", "\r\n+CMS ERROR: 500\r\n"},
      {"AT+CMGS=\"+18135550199\"\r", "\r\n> "},
      {"two\rlines\x1A", "\r\n> \r\n+CMGS: 3\r\n\r\nOK\r\n"},
      {"AT+CMGS=\"+18135550199\"\r", "\r\n> "},
      {"given up\x1B", "\r\nOK\r\n"},  // ESC: nothing sent
      {"AT+CMGS=\r", "\r\nERROR\r\n"},
      {"AT+CSQ\r", "\r\nERROR\r\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.sent);
    door.received.clear();
    door.send(s.sent);
    // Each step waits for its whole reply, so a text is not sent before its prompt, nor a command
    // before the previous message is answered.
    EXPECT_TRUE(door.expect(s.reply));
    EXPECT_EQ(door.received, s.reply);
  }
  const auto evs = modem.events();
  std::vector<std::pair<std::string, std::string>> delivered, taken;
  for (const ModemEvent& e : evs) {
    if (e.kind == Kind::sms) delivered.emplace_back(e.to, e.text);
    if (e.kind == Kind::sms_text) taken.emplace_back(e.to, e.text);
  }
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(delivered, (std::vector<P>{{"+18135550123", "Your code is 123456."},
                                       {"+18135550199", "two\nlines"}}));
  // The refused message counts as taken but not as delivered; the one cancelled with ESC is
  // neither.
  EXPECT_EQ(taken.size(), 3u);
}

TEST(FakeModem, ASimThatWaitsForItsPinRefusesMessages) {
  FakeModemScript script;
  script.sim_state = "SIM PIN";
  FakeModem modem(script);
  ASSERT_NE(modem.port(), 0) << modem.error();
  RealClock clock;
  Door door(modem, clock);
  ASSERT_TRUE(door.line);
  door.send("AT+CPIN?\r");
  EXPECT_TRUE(door.expect("OK\r\n"));
  EXPECT_EQ(door.received, "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  door.received.clear();
  // Both commands go in one write and must be handled in order. With text mode selected first, the
  // refusal can only be about the SIM, and it comes at the command itself, before any text is
  // typed.
  door.send("AT+CMGF=1\rAT+CMGS=\"+18135550123\"\r");
  EXPECT_TRUE(door.expect("+CMS ERROR: 311\r\n"));
  EXPECT_EQ(count_kind(modem.events(), Kind::sms), 0);
}

}  // namespace
}  // namespace kestro
