// The fake Hayes modem: one poll loop on its own thread over the listening
// socket, the client and a wake-up pipe, with a small timer list for the
// scripted callee's delays.
#include "fake_modem/fake_modem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kestro {

namespace {

// Introduces the in-band signals in both directions: from the client FF 00 and FF 01 lower and
// raise DTR, towards it FF is followed by a status byte. A plain FF byte of data therefore travels
// as FF FF.
constexpr uint8_t kEscape = 0xFF;
// Characters beyond this length are dropped, while a CR still ends the line and runs what was
// kept.
constexpr size_t kMaxCommandLine = 255;
constexpr int kRingReportMs = 200;

// The steady clock, so that a change of the system time neither fires nor delays a scripted timer.
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lets a number dialled with punctuation match a plain phone book entry: "555-1234" becomes
// "5551234".
std::string digits_of(const std::string& s) {
  std::string d;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) d += c;
  return d;
}

}  // namespace

const char* to_string(ModemEvent::Kind kind) {
  switch (kind) {
    case ModemEvent::Kind::client_connected: return "client_connected";
    case ModemEvent::Kind::client_refused: return "client_refused";
    case ModemEvent::Kind::client_left: return "client_left";
    case ModemEvent::Kind::dtr: return "dtr";
    case ModemEvent::Kind::command: return "command";
    case ModemEvent::Kind::result: return "result";
    case ModemEvent::Kind::dial: return "dial";
    case ModemEvent::Kind::carrier: return "carrier";
    case ModemEvent::Kind::data: return "data";
    case ModemEvent::Kind::keys: return "keys";
    case ModemEvent::Kind::hangup: return "hangup";
    case ModemEvent::Kind::dropped: return "dropped";
    case ModemEvent::Kind::stalled: return "stalled";
    case ModemEvent::Kind::sms_text: return "sms_text";
    case ModemEvent::Kind::sms: return "sms";
  }
  return "?";
}

// ---- life ---------------------------------------------------------------------

FakeModem::FakeModem(FakeModemScript script) : script_(std::move(script)) {
  // The zero of every event time and timer, since now_ms() counts from here.
  start_ns_ = steady_ns();
  // A failed step leaves its reason in error_ and returns before the thread exists; stop() then
  // has nothing to join.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  int one = 1;
  // Lets the port be bound again while connections of an earlier run still linger in the kernel.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(script_.port);
  socklen_t len = sizeof addr;
  // With port 0 in the script the kernel picks a free port, which getsockname reads back into addr
  // for port_.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = std::string("cannot listen on 127.0.0.1:") + std::to_string(script_.port) + ": " +
             std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // The reading end must not block, because run() empties the pipe by reading until a read fails.
  if (pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

FakeModem::~FakeModem() { stop(); }

// The flag is set before the byte is written, so the thread finds it once it wakes. The
// descriptors are closed only after the join, since the thread uses them until then. A second call
// finds no thread and only -1 descriptors. It joins the modem's thread, so an observer, which runs
// on that thread, must not call it.
void FakeModem::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char b = 1;
    (void)!write(wake_fd_[1], &b, 1);
    thread_.join();
  }
  for (int* fd : {&client_fd_, &listen_fd_, &wake_fd_[0], &wake_fd_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int64_t FakeModem::now_ms() const { return (steady_ns() - start_ns_) / 1000000; }

// ---- shared state ---------------------------------------------------------------

void FakeModem::record(ModemEvent::Kind kind, std::string text, bool on, std::string to) {
  ModemEvent ev{kind, now_ms(), std::move(text), on, std::move(to)};
  std::function<void(const ModemEvent&)> observer;
  {
    // The event and the state it implies change under one lock, so whoever sees a data or dtr
    // event also sees received_ or dtr_ brought up to date.
    std::lock_guard<std::mutex> lock(mu_);
    if (kind == ModemEvent::Kind::data) received_ += ev.text;
    if (kind == ModemEvent::Kind::dtr) dtr_ = on;
    // dcd_ is the modem thread's own flag and online_ its copy for other threads. A change of
    // carrier becomes visible to online() only when the next event is recorded.
    online_ = dcd_;
    events_.push_back(ev);
    observer = observer_;
  }
  changed_.notify_all();
  // Called on a copy and after the lock is released, so that an observer may itself call events(),
  // online() or set_observer() without deadlocking on mu_.
  if (observer) observer(ev);
}

std::vector<ModemEvent> FakeModem::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::string FakeModem::received_data() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

bool FakeModem::online() const {
  std::lock_guard<std::mutex> lock(mu_);
  return online_;
}

bool FakeModem::dtr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dtr_;
}

void FakeModem::set_observer(std::function<void(const ModemEvent&)> observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer_ = std::move(observer);
}

// The predicate gets the whole history, so events from before the call count too. It runs with mu_
// held and must look only at the vector it is given, not call back into methods that lock.
bool FakeModem::wait_for(const std::function<bool(const std::vector<ModemEvent>&)>& pred,
                         int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return pred(events_); });
}

int count_kind(const std::vector<ModemEvent>& events, ModemEvent::Kind kind) {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [kind](const ModemEvent& e) { return e.kind == kind; }));
}

// The count is a total since construction: to wait for one more result after two have come, pass
// 3.
bool FakeModem::wait_for_kind(ModemEvent::Kind kind, int timeout_ms, int count) const {
  return wait_for(
      [&](const std::vector<ModemEvent>& evs) { return count_kind(evs, kind) >= count; },
      timeout_ms);
}

// Compares totals: two connections, one client_left and one dropped give 2 >= 2. It is true at
// once if nobody ever connected, and refused clients count on neither side.
bool FakeModem::wait_for_clients_gone(int timeout_ms) const {
  using Kind = ModemEvent::Kind;
  return wait_for(
      [](const std::vector<ModemEvent>& evs) {
        return count_kind(evs, Kind::client_left) + count_kind(evs, Kind::dropped) >=
               count_kind(evs, Kind::client_connected);
      },
      timeout_ms);
}

// The ticket is taken before the byte is written, so the thread it wakes reads a count that
// includes it. One answer serves all earlier requests: settle_done_ of 3 releases tickets 1 to 3.
bool FakeModem::settle(int timeout_ms) const {
  const uint64_t ticket = ++settle_asked_;
  const char b = 1;
  (void)!write(wake_fd_[1], &b, 1);
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return settle_done_ >= ticket || stopping_; });
}

// ---- the modem's thread -----------------------------------------------------------

void FakeModem::schedule(int64_t at_ms, std::function<void()> action, bool call_bound) {
  // Timers not bound to a call (incoming rings) carry generation 0 and live
  // until the client leaves.
  timers_.push_back({at_ms, timer_order_++, call_bound ? call_generation_ : 0, std::move(action)});
}

// The result goes straight to poll(): -1 waits without limit when no timer is set, and an overdue
// timer gives 0. At 250 ms, timers for 500 and 300 give 50.
int FakeModem::next_timeout_ms() const {
  if (timers_.empty()) return -1;
  int64_t soonest = timers_.front().at_ms;
  for (const auto& t : timers_) soonest = std::min(soonest, t.at_ms);
  return static_cast<int>(std::max<int64_t>(0, soonest - now_ms()));
}

// Searches the list afresh for each timer, because an action may add timers or, through
// drop_client(), clear them all. The earliest goes first, and equal times run in the order they
// were scheduled.
void FakeModem::run_due_timers() {
  for (;;) {
    const int64_t now = now_ms();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->at_ms > now) continue;
      if (due == timers_.end() || it->at_ms < due->at_ms ||
          (it->at_ms == due->at_ms && it->order < due->order))
        due = it;
    }
    if (due == timers_.end()) return;
    // Moved out and erased before it runs, so that the action can change timers_ freely.
    TimerEntry t = std::move(*due);
    timers_.erase(due);
    // A timer set in generation 5 is discarded here once a hang-up or a new call has raised the
    // counter to 6; nothing needs to search the list when a call ends.
    if (t.generation != 0 && t.generation != call_generation_) continue;  // cancelled
    t.action();
  }
}

// Each round answers settle requests, accepts, reads the client and last runs the timers. Except
// for the fields under mu_ and the counters, the modem's state is touched only from here, so it
// needs no lock.
void FakeModem::run() {
  while (!stopping_) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {wake_fd_[0], POLLIN, 0};
    fds[n++] = {listen_fd_, POLLIN, 0};
    // A stalled modem reads nothing, but still sees the client go.
    if (client_fd_ >= 0) fds[n++] = {client_fd_, static_cast<short>(stalled_ ? POLLRDHUP : POLLIN), 0};
    // Wake-ups (settle requests) are taken first; then, with nothing left to
    // accept or read, the requests made so far are answered.
    for (char drain[64]; read(wake_fd_[0], drain, sizeof drain) > 0;) {
    }
    // The byte drained may have been stop()'s, written after the loop's test.
    if (stopping_) break;
    // Read before the poll below: a request that arrives in between is not covered by that check
    // and waits for the next round.
    const uint64_t asked = settle_asked_.load();
    // Leaves out the wake-up pipe and does not wait; 0 means that neither socket has anything
    // pending. Timers are not considered, so a settled modem may still have keys to type.
    if (asked != 0 && poll(fds + 1, static_cast<nfds_t>(n - 1), 0) == 0) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        settle_done_ = asked;
      }
      changed_.notify_all();
    }
    const int r = poll(fds, static_cast<nfds_t>(n), next_timeout_ms());
    if (stopping_) break;
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[1].revents & POLLIN)) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // One client at a time: a second is accepted and closed at once, so it sees a refusal
      // instead of hanging in the backlog.
      if (fd >= 0 && client_fd_ >= 0) {
        ::close(fd);
        record(ModemEvent::Kind::client_refused);
      } else if (fd >= 0) {
        client_fd_ = fd;
        int one = 1;
        // Sends small writes, such as the two-byte status, without waiting to fill a packet.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (script_.online_at_connect && (script_.online_at_connect->stall_after_ms >= 0 ||
                                          !script_.online_at_connect->stall_on_text.empty())) {
          // A small window, so that a stall stops the door's output soon.
          int small = 4096;
          setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        client_since_ms_ = now_ms();
        reset_state();
        // Starts the client in the middle of a call: the carrier is up without a dial, and no
        // CONNECT word is sent.
        if (script_.online_at_connect) {
          record(ModemEvent::Kind::client_connected);
          start_callee(*script_.online_at_connect, false);
        } else {
          // The first report is on its way when the connection is recorded.
          if (script_.report_status_at_connect) send_status();
          record(ModemEvent::Kind::client_connected);
        }
        for (int ms : script_.incoming_rings_ms) {
          // Times count from the connection, and a ring that falls into a call or a dial is
          // skipped. A ring at 1000 sends FF 02 and RING, then FF 00 at 1200.
          schedule(client_since_ms_ + ms, [this] {
            if (dcd_ || dialing_ || client_fd_ < 0) return;
            ringing_ = true;
            send_status();
            send_word("RING");
            // Not bound to a call, since a dial started during the ring would otherwise void this
            // timer and leave the ring bit set.
            schedule(now_ms() + kRingReportMs, [this] {
              ringing_ = false;
              send_status();
            }, false);
          }, false);
        }
      }
    }
    // n is 3 only if the client was in this round's poll; for one accepted just above, fds[2] was
    // never filled in.
    if (r > 0 && client_fd_ >= 0 && n == 3 && stalled_ &&
        (fds[2].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      drop_client(false);
    } else if (r > 0 && client_fd_ >= 0 && n == 3 && !stalled_ &&
               (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[4096];
      const ssize_t got = recv(client_fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        // Reading comes before the timers, so a DTR drop in these bytes cancels keys that are due
        // in the same round.
        on_client_bytes(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        drop_client(false);
      }
    }
    run_due_timers();
  }
}

// Serves both a new client and one that has gone. It raises the generation, which voids timers
// bound to a call, but keeps dial_count_ and messages_, so the script's lists go on across
// reconnections.
void FakeModem::reset_state() {
  ++call_generation_;
  escape_ = false;
  echo_ = false;
  off_hook_ = false;
  dialing_ = false;
  dcd_ = false;
  ringing_ = false;
  stalled_ = false;
  stall_text_.clear();
  stall_seen_.clear();
  awaited_text_.clear();
  command_.clear();
  text_mode_ = false;
  taking_text_ = false;
  message_to_.clear();
  message_text_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  dtr_ = true;  // a fresh client is taken as holding DTR up until it says otherwise
  online_ = false;
}

// Also clears the timers not bound to a call, such as rings and pending message answers. The event
// comes last, when online_ can already be copied as false. Without a client it does nothing, so
// one departure is recorded once.
void FakeModem::drop_client(bool by_us) {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  timers_.clear();
  reset_state();
  record(by_us ? ModemEvent::Kind::dropped : ModemEvent::Kind::client_left);
}

// Repeats after partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
// that would end the process. That error drops the client, which ends the loop, so callers may
// find client_fd_ at -1 afterwards.
void FakeModem::send_raw(const std::string& bytes) {
  size_t done = 0;
  while (client_fd_ >= 0 && done < bytes.size()) {
    const ssize_t sent = send(client_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      pollfd p{client_fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      drop_client(false);
    }
  }
}

void FakeModem::send_word(const std::string& word) {
  send_raw("\r\n" + word + "\r\n");
  record(ModemEvent::Kind::result, word);
}

// Doubles the escape byte on the wire only: 41 FF 42 goes out as 41 FF FF 42, while the event
// keeps the three original bytes.
void FakeModem::send_data(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    if (static_cast<uint8_t>(c) == kEscape) out += static_cast<char>(kEscape);
  }
  send_raw(out);
  record(ModemEvent::Kind::keys, bytes);
}

// Bit 0 is the carrier and bit 1 the ring, so an idle line reports FF 00 and a connected one FF
// 01.
void FakeModem::send_status() {
  const uint8_t s = (dcd_ ? 0x01 : 0x00) | (ringing_ ? 0x02 : 0x00);
  send_raw(std::string{static_cast<char>(kEscape), static_cast<char>(s)});
}

// Splits the stream into DTR signals, online data and command bytes. escape_ is a member because a
// pair may be split between two reads. Each byte is judged by dcd_ at that moment, so what follows
// a hang-up in the same buffer is taken as commands.
void FakeModem::on_client_bytes(const uint8_t* data, size_t n) {
  std::string online_data;
  auto flush_data = [&] {
    look_for_prompt(online_data);
    if (!online_data.empty()) record(ModemEvent::Kind::data, std::move(online_data));
    // A moved-from string has no specified content, so it is emptied before more data is gathered.
    online_data.clear();
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (escape_) {
      escape_ = false;
      if (b == 0x00 || b == 0x01) {
        // Data that came before the signal is recorded first, so the events keep the order of the
        // stream.
        flush_data();
        const bool on = b == 0x01;
        record(ModemEvent::Kind::dtr, {}, on);
        // No NO CARRIER here: the client ended the call itself and learns of the lost carrier from
        // the status byte.
        if (!on && (dcd_ || dialing_)) hang_up("dtr", false);
        continue;
      }
      // A doubled escape falls through as one FF byte of data: 41 FF FF 42 yields 41 FF 42.
      if (b != kEscape) continue;  // an unknown command: ignored
    } else if (b == kEscape) {
      escape_ = true;
      continue;
    }
    if (dcd_) {
      online_data += static_cast<char>(b);
    } else {
      on_command_byte(b);
    }
  }
  if (!stall_text_.empty() && !online_data.empty()) {
    stall_seen_ += online_data;
    if (stall_seen_.find(stall_text_) != std::string::npos) {
      // Cleared so that the stall triggers once; the data is then flushed so that its event
      // precedes the stalled one.
      stall_text_.clear();
      stalled_ = true;
      flush_data();
      record(ModemEvent::Kind::stalled);
    } else if (stall_seen_.size() > 4 * stall_text_.size() + 4096) {
      // Keeps a tail as long as the text, enough for a match that straddles two reads. For a
      // 10-character text this happens beyond 4136 bytes.
      stall_seen_.erase(0, stall_seen_.size() - stall_text_.size());
    }
  }
  flush_data();
}

// Data from the door while online: the callee's awaited prompt may be in it.
void FakeModem::look_for_prompt(const std::string& online_data) {
  if (awaited_text_.empty() || online_data.empty()) return;
  // Collected across reads, so that a prompt arriving as "Pass" and "word:" is still found.
  awaited_seen_ += online_data;
  if (awaited_seen_.find(awaited_text_) != std::string::npos) {
    // Cleared before scheduling, or further output holding the same prompt would type the keys
    // again. A non-empty awaited_text_ also implies that next_keys_ is a valid index, as
    // await_next_keys() sets both up.
    awaited_text_.clear();
    type_next_keys_after(callee_.keys[next_keys_].delay_ms);
  } else if (awaited_seen_.size() > 4 * awaited_text_.size() + 4096) {
    awaited_seen_.erase(0, awaited_seen_.size() - awaited_text_.size());
  }
}

// The order of the tests matters: message text takes every byte, then a dial in progress is
// aborted by the byte, which is itself discarded, and only then is it part of a command line.
void FakeModem::on_command_byte(uint8_t b) {
  if (taking_text_) {
    on_message_byte(b);
    return;
  }
  if (dialing_) {
    // As on a real modem, a key pressed while dialling abandons the call;
    // the LF of a CR LF that ended the dial command does not count.
    if (b == '\n') return;
    hang_up("abort", true);
    return;
  }
  if (echo_) send_raw(std::string(1, static_cast<char>(b)));
  if (b == '\r') {
    std::string line;
    // Empties command_ before the line runs, so the next line starts clean whatever the command
    // does.
    line.swap(command_);
    run_command_line(line);
  } else if (b == '\n') {
    // ignored, as after a CR
  } else if (b == 0x08) {
    if (!command_.empty()) command_.pop_back();
  } else if (command_.size() < kMaxCommandLine) {
    command_ += static_cast<char>(b);
  }
}

void FakeModem::run_command_line(const std::string& raw) {
  // Recorded as typed, even when no "AT" is found and the line gets no answer.
  record(ModemEvent::Kind::command, raw);
  std::string line;
  for (char c : raw) line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A Hayes modem skips what stands before "AT" (text the door still had
  // queued when the carrier went, then "ATH1"): the command starts at the
  // last "AT" of the line.
  const size_t at = line.rfind("AT");
  if (at == std::string::npos) return;  // not a command
  size_t i = at + 2;
  auto digits = [&] {
    std::string d;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) d += line[i++];
    return d;
  };
  // Commands are taken one after another and share a single answer: "ATE0H1" sets the echo off,
  // goes off hook and sends one OK. An ERROR ends the line, but what ran before it stays in
  // effect.
  while (i < line.size()) {
    const char c = line[i++];
    if (c == ' ') continue;
    if (c == '+') {
      // An extended command (GSM text mode) takes the rest of the line.
      run_extended(line.substr(i - 1), raw.substr(i - 1));
      return;
    }
    if (c == 'D') {
      // Taken from the raw line, whose positions match the upper-case copy. "ATDT555-1234" dials
      // "555-1234", and nothing after the D is read as a further command.
      std::string number = raw.substr(i);
      if (!number.empty() && (std::toupper(static_cast<unsigned char>(number[0])) == 'T' ||
                              std::toupper(static_cast<unsigned char>(number[0])) == 'P'))
        number.erase(0, 1);
      start_dial(number);
      return;  // the dial's result word answers the line
    }
    if (c == 'Z') {
      digits();
      if (dcd_ || dialing_) hang_up("atz", false);
      echo_ = false;
      off_hook_ = false;
      break;  // the rest of an ATZ line is not looked at
    }
    if (c == 'H') {
      const std::string d = digits();
      if (d.empty() || d == "0") {
        if (dcd_ || dialing_) hang_up("ath", false);
        off_hook_ = false;
      } else if (d == "1") {
        off_hook_ = true;
      } else {
        send_word("ERROR");
        return;
      }
      continue;
    }
    if (c == 'E') {
      const std::string d = digits();
      // Only "E1" turns the echo on; a bare "E" counts as "E0".
      echo_ = d == "1";
      continue;
    }
    if (c == 'A' || c == 'O') {
      send_word("NO CARRIER");  // nobody is calling in, nothing to go back to
      return;
    }
    if (c == 'S') {
      // Registers are parsed but not kept: "S7=45" has no effect, and "S0?" brings just the
      // closing OK.
      if (digits().empty()) {
        send_word("ERROR");
        return;
      }
      if (i < line.size() && line[i] == '=') {
        ++i;
        digits();
      } else if (i < line.size() && line[i] == '?') {
        ++i;
      } else {
        send_word("ERROR");
        return;
      }
      continue;
    }
    if (c == '&' || c == '\\' || c == '%') {
      if (i >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i]))) {
        send_word("ERROR");
        return;
      }
      ++i;
      digits();
      continue;
    }
    // Accepted with an optional number and without effect, so that a usual setup string such as
    // "ATX4V1" gets its OK.
    if (std::strchr("BCILMNPQTVWXY", c) != nullptr) {
      digits();
      continue;
    }
    send_word("ERROR");
    return;
  }
  send_word("OK");
}

// AT+CPIN?, AT+CMGF and AT+CMGS: the GSM text-mode commands.
void FakeModem::run_extended(const std::string& upper, const std::string& raw) {
  if (upper == "+CPIN?") {
    send_word("+CPIN: " + script_.sim_state);
    send_word("OK");
  } else if (upper == "+CMGF=0" || upper == "+CMGF=1") {
    text_mode_ = upper.back() == '1';
    send_word("OK");
  } else if (upper == "+CMGF?") {
    send_word(std::string("+CMGF: ") + (text_mode_ ? "1" : "0"));
    send_word("OK");
  } else if (upper.starts_with("+CMGS=")) {
    // AT+CMGS="<number>"[,<type>]: the number in quotes.
    const size_t open = raw.find('"');
    // Guards the case of no opening quote, where npos + 1 would wrap to 0 and search from the
    // start. In +CMGS="12" the quotes stand at 6 and 9, giving the two characters from 7.
    const size_t close = open == std::string::npos ? open : raw.find('"', open + 1);
    if (close == std::string::npos || close == open + 1) {
      send_word("ERROR");
      return;
    }
    // Checked before the text mode, so with both wrong the answer is 311.
    if (script_.sim_state != "READY") {
      send_word("+CMS ERROR: 311");  // SIM PIN required
      return;
    }
    if (!text_mode_) {
      send_word("+CMS ERROR: 304");  // invalid PDU mode parameter
      return;
    }
    message_to_ = raw.substr(open + 1, close - open - 1);
    message_text_.clear();
    // From here on_command_byte() hands each byte to on_message_byte(), until Ctrl-Z or ESC ends
    // the text.
    taking_text_ = true;
    send_raw("\r\n> ");
    record(ModemEvent::Kind::result, "> ");
  } else {
    send_word("ERROR");
  }
}

// The text of a message after the "> " prompt: Ctrl-Z sends it, ESC gives
// it up, CR starts its next line (with a new prompt).
void FakeModem::on_message_byte(uint8_t b) {
  if (echo_ && b != 0x1A && b != 0x1B) send_raw(std::string(1, static_cast<char>(b)));
  if (b == 0x1A) {
    submit_message();
  } else if (b == 0x1B) {
    taking_text_ = false;
    send_word("OK");
  } else if (b == '\r') {
    message_text_ += '\n';
    send_raw("\r\n> ");
  } else if (b == '\n') {
    // after a CR
  } else if (message_text_.size() < 1024) {
    message_text_ += static_cast<char>(b);
  }
}

void FakeModem::submit_message() {
  taking_text_ = false;
  record(ModemEvent::Kind::sms_text, message_text_, false, message_to_);
  // Every submission uses up a number, failed ones too. With sms_errors {0, 500} the first is
  // answered +CMGS: 1, the second fails with 500, and the third, past the list, gets +CMGS: 3.
  const size_t index = messages_++;
  const int error = index < script_.sms_errors.size() ? script_.sms_errors[index] : 0;
  // The network's answer does not depend on the line's call: a DTR drop
  // does not cancel it.
  schedule(now_ms() + script_.sms_delay_ms,
           [this, error, index, to = message_to_, text = message_text_] {
             // Works on copies of the number and text, since another AT+CMGS may overwrite the
             // members before the answer is due.
             if (error != 0) {
               send_word("+CMS ERROR: " + std::to_string(error));
               return;
             }
             record(ModemEvent::Kind::sms, text, true, to);
             send_word("+CMGS: " + std::to_string(index + 1));
             send_word("OK");
           },
           false);
}

void FakeModem::start_dial(const std::string& number) {
  record(ModemEvent::Kind::dial, number);
  // The callee is chosen by the dial's position first, then by the number as dialled, then by its
  // digits alone, and otherwise is script_.other. With one entry in dials, the second call is the
  // first to consult the phone book.
  const size_t index = dial_count_++;
  CalleeScript callee = script_.other;
  if (index < script_.dials.size()) {
    callee = script_.dials[index];
  } else if (auto it = script_.phone_book.find(number); it != script_.phone_book.end()) {
    callee = it->second;
  } else if (auto it2 = script_.phone_book.find(digits_of(number));
             it2 != script_.phone_book.end()) {
    callee = it2->second;
  }
  // Raised before the answer is scheduled, so that the timer belongs to this call and a hang-up
  // while dialling voids it.
  ++call_generation_;
  dialing_ = true;
  off_hook_ = true;
  schedule(now_ms() + callee.answer_delay_ms, [this, callee] {
    using A = CalleeScript::Answer;
    switch (callee.answer) {
      case A::busy: dialing_ = false; off_hook_ = false; send_word("BUSY"); break;
      case A::no_carrier: dialing_ = false; off_hook_ = false; send_word("NO CARRIER"); break;
      case A::no_dialtone: dialing_ = false; off_hook_ = false; send_word("NO DIALTONE"); break;
      case A::ring: dialing_ = false; off_hook_ = false; send_word("RING"); break;
      case A::silence: break;  // rings on and on; only a hang-up ends it
      case A::connect: start_callee(callee, true); break;
    }
  });
}

void FakeModem::start_callee(const CalleeScript& callee, bool announce) {
  // A generation of its own for the connected call; the keys and endings scheduled below carry it.
  ++call_generation_;
  dialing_ = false;
  off_hook_ = true;
  if (announce)
    send_word(callee.speed > 0 ? "CONNECT " + std::to_string(callee.speed) : "CONNECT");
  // Set after the CONNECT word has gone out; from now on the client's bytes are data instead of
  // commands.
  dcd_ = true;
  send_status();
  record(ModemEvent::Kind::carrier, {}, true);
  stall_text_ = callee.stall_on_text;
  stall_seen_.clear();
  callee_ = callee;
  next_keys_ = 0;
  awaited_text_.clear();
  // A single prompt anywhere puts the whole script into prompted mode, where each run is scheduled
  // only after the one before it.
  const bool prompted =
      !callee.type_after_text.empty() ||
      std::any_of(callee.keys.begin(), callee.keys.end(),
                  [](const CalleeScript::Keys& k) { return !k.after_text.empty(); });
  if (prompted) {
    await_next_keys();
    return;
  }
  int64_t t = now_ms();
  for (const auto& k : callee.keys) {
    // Delays add up: runs of 100 and 50 ms are typed 100 and 150 ms after the connection.
    t += k.delay_ms;
    schedule(t, [this, bytes = k.bytes, typing = callee.typing] {
      send_data(typing ? typing(bytes) : bytes);
    });
  }
  schedule_after_keys(t);
}

// The hang-up, drop and stall that follow the callee's last keys.
void FakeModem::schedule_after_keys(int64_t last_keys_ms) {
  // A negative time switches an ending off, and 0 means as soon as the timers run. All three count
  // from the last keys, not from each other; a hang-up at 100 voids a stall set for 300.
  const CalleeScript& c = callee_;
  if (c.hangup_after_ms >= 0)
    schedule(last_keys_ms + c.hangup_after_ms, [this] { hang_up("callee", true); });
  if (c.drop_after_ms >= 0) schedule(last_keys_ms + c.drop_after_ms, [this] { drop_client(true); });
  if (c.stall_after_ms >= 0) {
    schedule(last_keys_ms + c.stall_after_ms, [this] {
      stalled_ = true;
      record(ModemEvent::Kind::stalled);
    });
  }
}

// A callee who answers prompts: waits for the prompt of the next run of
// keys (or only its delay, for a run without one), or, after the last,
// schedules what follows the keys.
void FakeModem::await_next_keys() {
  if (next_keys_ >= callee_.keys.size()) {
    schedule_after_keys(now_ms());
    return;
  }
  const CalleeScript::Keys& k = callee_.keys[next_keys_];
  // A run's own prompt takes precedence over the callee's general one.
  awaited_text_ = k.after_text.empty() ? callee_.type_after_text : k.after_text;
  // Output from before this point does not count, so the same prompt must appear again for the
  // next run of keys.
  awaited_seen_.clear();
  if (awaited_text_.empty()) type_next_keys_after(k.delay_ms);
}

void FakeModem::type_next_keys_after(int delay_ms) {
  schedule(now_ms() + delay_ms, [this] {
    // An empty run types nothing: the callee only waits for the prompt
    // (to hang up there, say).
    const std::string& bytes = callee_.keys[next_keys_].bytes;
    if (!bytes.empty()) send_data(callee_.typing ? callee_.typing(bytes) : bytes);
    ++next_keys_;
    await_next_keys();
  });
}

// Ends a call or an unanswered dial. The client gets the carrier status before any NO CARRIER, and
// a dial that never connected records a hangup without a carrier event. The word is left out when
// a DTR drop, ATH or ATZ ended the call.
void FakeModem::hang_up(const char* why, bool say_no_carrier) {
  ++call_generation_;  // the call's pending keys and hang-ups are void now
  awaited_text_.clear();
  dialing_ = false;
  off_hook_ = false;
  if (dcd_) {
    dcd_ = false;
    send_status();
    record(ModemEvent::Kind::carrier, {}, false);
  }
  record(ModemEvent::Kind::hangup, why);
  if (say_no_carrier) send_word("NO CARRIER");
}

}  // namespace kestro
