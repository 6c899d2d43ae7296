// For the tests of a whole visit on today's boards (boards_e2e_test.cc,
// board_recipes_test.cc): the caller at his terminal on the far end of his
// line, who answers each prompt once it has appeared, and what he was shown.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/socket_test_support.h"

namespace kestro::board_test {

using namespace socket_test;

// The caller at his terminal, on the other end of his line: he reads what
// the door sends and answers each prompt once it has appeared. With
// `telnet`, he speaks telnet: what he reads is decoded (IAC IAC is FF, any
// negotiation from the door is counted) and he negotiates on his own.
class Caller {
 public:
  struct Step {
    std::string expect;  // the text to wait for
    std::string send;    // then typed
    std::function<void()> then = {};  // then done (the board's signals, say)
  };
  Caller(int fd, bool telnet, std::vector<Step> steps)
      : fd_(fd), telnet_(telnet), steps_(std::move(steps)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Caller() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void send(const std::string& bytes) const {
    if (hung_up_) return;  // his descriptor's number may be another file's by now
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // A prompt he waits for has arrived and he has not answered it yet, or
  // his answer is still being typed, or bytes have reached his end of the
  // line that he has not read yet (a prompt or a position request among
  // them, for all the door's clock can tell).
  bool owes() const {
    int unread = 0;
    if (ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) return true;
    std::lock_guard<std::mutex> lock(mu_);
    if (hung_up_) return false;
    return typing_ ||
           (!hang_up_text_.empty() && text_.find(hang_up_text_) != std::string::npos) ||
           (terminal_ != Terminal::silent &&
            text_.find("\x1b[6n", request_pos_) != std::string::npos) ||
           (next_ < steps_.size() && text_.find(steps_[next_].expect, pos_) != std::string::npos);
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  std::string raw() const {
    std::lock_guard<std::mutex> lock(mu_);
    return raw_;
  }
  size_t answered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return next_;
  }
  // His terminal answers cursor position requests (ESC [ 6 n) as a UTF-8
  // or a CP437 terminal does: a character is one column, or every byte is.
  enum class Terminal { silent, utf8, cp437 };
  void answer_position_requests(Terminal t) {
    std::lock_guard<std::mutex> lock(mu_);
    terminal_ = t;
  }
  // Once `text` has arrived he hangs up: his end of the line is closed
  // (the caller's copy; the test must not close it again).
  void hang_up_after(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    hang_up_text_ = std::move(text);
  }
  bool hung_up() const { return hung_up_; }
  bool ended() const { return ended_; }
  int negotiation_from_door() const { return negotiation_; }

 private:
  void run() {
    while (!stopping_) {
      if (hung_up_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 2) == 1) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          ended_ = true;
          if (n < 0 && errno != EIO) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          take(buf, static_cast<size_t>(n));
        }
      }
      answer();
    }
  }
  void take(const char* buf, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    raw_.append(buf, n);
    for (size_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (!telnet_) {
        text_.push_back(c);
        continue;
      }
      switch (state_) {
        case 0:
          if (c == IAC) state_ = 1;
          else text_.push_back(c);
          break;
        case 1:  // after IAC
          if (c == IAC) {
            text_.push_back(c);
            state_ = 0;
          } else if (c == SB) {
            ++negotiation_;
            state_ = 3;
          } else if (c >= WILL) {
            ++negotiation_;
            state_ = 2;
          } else {
            state_ = 0;
          }
          break;
        case 2: state_ = 0; break;             // the option byte
        case 3: if (c == IAC) state_ = 4; break;  // inside SB
        case 4: state_ = c == SE ? 0 : 3; break;
      }
    }
  }
  // Answers the position requests that have arrived, counting the columns
  // the text between them took.
  std::string position_reports() {
    std::string out;
    if (terminal_ == Terminal::silent) return out;
    for (size_t at; (at = text_.find("\x1b[6n", request_pos_)) != std::string::npos;) {
      for (size_t i = request_pos_; i < at; ++i) {
        const unsigned char b = static_cast<unsigned char>(text_[i]);
        if (b >= 0x20 && (terminal_ == Terminal::cp437 || (b & 0xC0) != 0x80)) ++column_;
      }
      request_pos_ = at + 4;
      out += "\x1b[1;" + std::to_string(column_) + "R";
    }
    return out;
  }
  void answer() {
    std::string to_send;
    std::function<void()> then;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!hang_up_text_.empty() && text_.find(hang_up_text_) != std::string::npos) {
        ::close(fd_);
        hung_up_ = true;
        return;
      }
      to_send = position_reports();
      // Owed until sent: the requests are marked answered already.
      typing_ = !to_send.empty();
    }
    if (!to_send.empty()) {
      send(to_send);
      std::lock_guard<std::mutex> lock(mu_);
      typing_ = false;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (next_ >= steps_.size()) return;
      const size_t at = text_.find(steps_[next_].expect, pos_);
      if (at == std::string::npos) return;
      pos_ = at + steps_[next_].expect.size();
      to_send = steps_[next_].send;
      then = steps_[next_].then;
      // Counted before it is typed: a door that has read the answer may end
      // before this thread gets to run again.
      ++next_;
      typing_ = true;
    }
    send(to_send);
    if (then) then();
    std::lock_guard<std::mutex> lock(mu_);
    typing_ = false;
  }

  int fd_;
  bool telnet_;
  std::vector<Step> steps_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> negotiation_{0};
  mutable std::mutex mu_;
  std::string raw_, text_;
  int state_ = 0;
  size_t pos_ = 0;
  size_t next_ = 0;
  bool typing_ = false;
  Terminal terminal_ = Terminal::silent;
  std::string hang_up_text_;
  std::atomic<bool> hung_up_{false};
  size_t request_pos_ = 0;
  int column_ = 1;
};

inline size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The code shown after "ask for this code:": the first run of six digits
// (the colour sequences around it hold digits too, in shorter runs).
inline std::string code_shown(const std::string& text) {
  size_t i = text.find("ask for this code:");
  if (i == std::string::npos) return {};
  for (; i < text.size(); ++i) {
    size_t n = 0;
    while (i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '9') ++n;
    if (n == 6) return text.substr(i, 6);
    i += n;
  }
  return {};
}

// The caller's answers from the logo to the callback, Enter being `enter`.
inline std::vector<Caller::Step> answers_to_the_callback(const std::string& enter, bool code) {
  std::vector<Caller::Step> s = {
      {"Press (Enter) to continue", enter},                 // logo
      {"Press (Enter) to continue", enter},                 // banner
      {"long distance caller [Y/N]?", "N" + std::string{IAC, IAC} + enter},  // an FF typed too
      {"help/instructions [Y/N]?", "N\r\n"},                // CR LF for once
      {"Command ? ", "C" + enter},
      {"phone prefix [ie 555] ==> ", "555" + enter},
      {"phone suffix [ie 0123] => ", "0123" + enter},
      {"number correct [Y/N]?", "Y" + enter},
      {"(MNP) Type Modem [Y/N]?", "N" + enter},
      {"Press (Enter) to continue", enter},                 // the callback notice
  };
  if (code) s.push_back({"Write it down now.", enter});
  return s;
}

}  // namespace kestro::board_test
