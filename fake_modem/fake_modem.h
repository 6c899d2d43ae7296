// A fake Hayes modem for tests: serves ip232 on a loopback port, answers AT
// commands, and plays a scripted callee for every dial, so that a whole
// callback can run against it. It is a GSM modem too: it takes text messages
// in text mode (3GPP TS 27.005), so that a verification by text message can
// run against it.
//
// It is a peer that runs in real time on its own thread (the door under test
// is single-threaded and polls), or as the separate program `fake-modem`.
// One client at a time, as a modem emulator takes; a second connection is
// closed at once. What it does:
//   - command mode: bytes up to CR are a command line; lines beginning "AT"
//     get "OK" or "ERROR" framed CR LF word CR LF (no echo unless ATE1);
//     ATZ resets, ATH0/ATH1 put the phone on / off hook, ATD (ATDT, ATDP) dials;
//   - a dial plays the next callee of the script: BUSY, NO CARRIER,
//     NO DIALTONE, RING, silence (no answer), or CONNECT <speed> followed by
//     DCD up, the callee's typed keys (with delays), and an optional later
//     hang-up (DCD down, "NO CARRIER"), drop of the TCP connection, or stall
//     (it stops reading with DCD up);
//   - GSM text mode: AT+CPIN? tells the SIM's state, AT+CMGF=1 selects text
//     mode, AT+CMGS="<number>" answers the "> " prompt and takes the text up
//     to Ctrl-Z (ESC cancels it), then the scripted network answers
//     "+CMGS: <n>" and OK (the message is "delivered": an sms event) or
//     "+CMS ERROR: <n>";
//   - DTR low (FF 00) hangs up; DCD changes are reported FF 00 / FF 01;
//     a data FF goes as FF FF;
//   - every event is recorded with its time in milliseconds since the modem
//     started, so that tests can check order and gaps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestro {

// What the other end does when the modem dials it.
struct CalleeScript {
  enum class Answer : uint8_t { busy, no_carrier, no_dialtone, ring, silence, connect };
  struct Keys {
    int delay_ms = 0;   // after the previous step (CONNECT or the previous keys)
    std::string bytes;  // typed by the callee
    // When set, the delay counts from when this text has arrived from the
    // door after the previous step (see type_after_text).
    std::string after_text = {};
  };
  Answer answer = Answer::connect;
  int answer_delay_ms = 0;  // from the dial command to the result word
  int speed = 2400;         // CONNECT <speed>
  std::vector<Keys> keys;
  // When set, each run of keys is passed through it at the moment it is
  // typed, and the result is typed instead (a code the caller was shown on
  // another line). It runs on the modem's thread.
  std::function<std::string(const std::string&)> typing;
  // When set, each run of keys without its own after_text waits until this
  // text has arrived from the door since the run before it was typed (the
  // first: since the connect), and its delay counts from then: a callee who
  // answers the prompt he is shown, however slow the door is to show it.
  // Once any run waits for a prompt, each run's delay counts from the one
  // before it was typed; the hang-up, drop and stall after the last keys
  // count from when those were typed. An empty run types nothing, so that a
  // callee can hang up at a prompt.
  std::string type_after_text;
  int hangup_after_ms = -1;  // after the last keys: DCD down, "NO CARRIER"
  int drop_after_ms = -1;    // after the last keys: the TCP connection is closed
  // After the last keys: the modem stops reading what the door sends, with
  // the carrier still up, as a line that froze (a small receive buffer makes
  // the door's output stall soon after).
  int stall_after_ms = -1;
  // The same stall once this text has arrived from the door (its prompt,
  // say), so that a test can freeze the line at a chosen point of a visit.
  std::string stall_on_text;

  static CalleeScript answering(Answer a, int delay_ms = 0) {
    CalleeScript c;
    c.answer = a;
    c.answer_delay_ms = delay_ms;
    return c;
  }
};

struct FakeModemScript {
  // Callees in the order dialled; after them, the phone book by the digits
  // dialled; a number in neither gets `other`.
  std::vector<CalleeScript> dials;
  std::map<std::string, CalleeScript> phone_book;
  CalleeScript other = CalleeScript::answering(CalleeScript::Answer::silence);
  // A caller already online when the client connects (the door started on
  // a live call): DCD reported up at once and this script's keys played.
  std::optional<CalleeScript> online_at_connect;
  // Report the carrier state as soon as a client connects (real emulators
  // do); off, the client hears nothing until the first change.
  bool report_status_at_connect = true;
  // Extra "RING" reports while on hook: milliseconds after the client
  // connected. Each sends "RING" and the ring indicator (FF 02, then FF 00).
  std::vector<int> incoming_rings_ms;
  uint16_t port = 0;  // 0: an ephemeral port, see FakeModem::port()
  // The SIM as AT+CPIN? reports it: "READY", or "SIM PIN" for a SIM that
  // waits for its PIN (then every message is refused with +CMS ERROR: 311).
  std::string sim_state = "READY";
  // The network's answer to each text message, in order: 0 delivers it, a
  // number is sent as "+CMS ERROR: <n>". Messages after these are delivered.
  std::vector<int> sms_errors;
  int sms_delay_ms = 0;  // from the Ctrl-Z to the network's answer
};

struct ModemEvent {
  enum class Kind : uint8_t {
    client_connected,   // a client came
    client_refused,     // a second client, closed at once
    client_left,        // the client closed its end
    dtr,                // on = the new level
    command,            // text = the command line as received (without CR)
    result,             // text = the result word sent ("OK", "CONNECT 2400")
    dial,               // text = the number dialled (after ATD, T or P)
    carrier,            // on = DCD reported up / down
    data,               // text = data bytes received while online
    keys,               // text = bytes the callee typed
    hangup,             // text = why: "dtr", "ath", "atz", "callee", "abort" (a key while dialling)
    dropped,            // the modem closed the connection (callee script)
    stalled,            // the modem stopped reading (callee script)
    sms_text,           // text = a message's text as taken at its Ctrl-Z, to = the number
    sms,                // text = a message delivered, to = the number it went to
  };
  Kind kind;
  int64_t at_ms = 0;  // since the modem started
  std::string text;
  bool on = false;
  std::string to;     // sms_text, sms: the number of AT+CMGS
};

const char* to_string(ModemEvent::Kind kind);

// How many of the events are of this kind.
int count_kind(const std::vector<ModemEvent>& events, ModemEvent::Kind kind);

class FakeModem {
 public:
  // Starts listening on 127.0.0.1 and runs the modem on its own thread.
  // A port that cannot be bound leaves port() at 0 and error() set.
  explicit FakeModem(FakeModemScript script);
  ~FakeModem();
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

  std::vector<ModemEvent> events() const;
  // Every data byte received while online, in order, escapes removed.
  std::string received_data() const;
  bool online() const;
  bool dtr() const;

  // Waits (really, at most timeout_ms) until pred(events) holds; true if it did.
  bool wait_for(const std::function<bool(const std::vector<ModemEvent>&)>& pred,
                int timeout_ms) const;
  // Waits until an event of this kind has happened `count` times.
  bool wait_for_kind(ModemEvent::Kind kind, int timeout_ms, int count = 1) const;
  // Waits until every client that connected has gone (left, or dropped by
  // the modem), so that the record of a finished visit is complete.
  bool wait_for_clients_gone(int timeout_ms) const;
  // Waits (really, at most timeout_ms) until the modem's thread has taken in
  // everything that had reached it when settle() was called: a connection
  // waiting to be accepted (with the status report it gets), the bytes the
  // client had sent. A test whose clock stands still while the modem acts
  // calls it at each sleep, so that what the door sees next does not depend
  // on how soon the modem's thread was scheduled. True if it settled.
  bool settle(int timeout_ms) const;

  // Called on the modem's thread for each event as it is recorded (the
  // program prints them).
  void set_observer(std::function<void(const ModemEvent&)> observer);

  // Stops the thread and closes the sockets (the destructor does it too).
  void stop();

 private:
  void run();
  void record(ModemEvent::Kind kind, std::string text = {}, bool on = false, std::string to = {});
  int64_t now_ms() const;

  // Modem thread only.
  void on_client_bytes(const uint8_t* data, size_t n);
  void on_command_byte(uint8_t b);
  void run_command_line(const std::string& line);
  void run_extended(const std::string& upper, const std::string& raw);
  void on_message_byte(uint8_t b);
  void submit_message();
  void start_dial(const std::string& number);
  void start_callee(const CalleeScript& callee, bool announce);
  void schedule_after_keys(int64_t last_keys_ms);
  void await_next_keys();
  void type_next_keys_after(int delay_ms);
  void look_for_prompt(const std::string& online_data);
  void hang_up(const char* why, bool say_no_carrier);
  void send_word(const std::string& word);
  void send_data(const std::string& bytes);
  void send_status();
  void send_raw(const std::string& bytes);
  void drop_client(bool by_us);
  void reset_state();
  void schedule(int64_t at_ms, std::function<void()> action, bool call_bound = true);
  void run_due_timers();
  int next_timeout_ms() const;

  FakeModemScript script_;
  std::string error_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int64_t start_ns_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // settle(): requests made (each wakes the thread) and the last one the
  // thread has answered with nothing left to take in.
  mutable std::atomic<uint64_t> settle_asked_{0};
  uint64_t settle_done_ = 0;  // under mu_
  std::vector<ModemEvent> events_;
  std::string received_;
  bool online_ = false;
  bool dtr_ = false;
  std::function<void(const ModemEvent&)> observer_;

  // Modem thread only.
  struct TimerEntry {
    int64_t at_ms;
    uint64_t order;
    uint64_t generation;  // a hang-up or reset cancels the call's timers
    std::function<void()> action;
  };
  std::vector<TimerEntry> timers_;
  uint64_t timer_order_ = 0;
  uint64_t call_generation_ = 0;
  int client_fd_ = -1;
  int64_t client_since_ms_ = 0;
  bool escape_ = false;
  bool echo_ = false;
  bool off_hook_ = false;
  bool dialing_ = false;
  bool dcd_ = false;
  bool ringing_ = false;
  bool stalled_ = false;  // not reading the client (a frozen line)
  std::string stall_text_;  // stall once this has arrived online
  std::string stall_seen_;  // the latest online bytes, searched for it
  // The callee's keys still to type (type_after_text): the call's script,
  // the next run, and the prompt awaited for it (empty: not awaiting).
  CalleeScript callee_;
  size_t next_keys_ = 0;
  std::string awaited_text_;
  std::string awaited_seen_;
  size_t dial_count_ = 0;
  std::string command_;
  // GSM text mode: a message being typed after the "> " prompt.
  bool text_mode_ = false;
  bool taking_text_ = false;
  std::string message_to_, message_text_;
  size_t messages_ = 0;
};

}  // namespace kestro
