// The scripted phone line: a timeline of arrivals and modem-line changes that
// is played as the clock moves, and a record of everything written.
#include "line/scripted_line.h"

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"

namespace kestro {

// Plays a phone line from memory. Scheduled actions wait in schedule_ and run when a call on the
// line reaches catch_up(), so moving the clock changes nothing until the line is next touched. Fed
// bytes wait in input_ for read_some(); bytes taken by write_some() go to written_ and the event
// record, and are counted in held_ while output is held.
ScriptedLine::ScriptedLine(Clock& clock) : clock_(clock) {}

void ScriptedLine::record(LineEvent::Kind kind, std::string bytes, bool on) {
  events_.push_back(LineEvent{kind, clock_.monotonic_ms(), std::move(bytes), on});
}

// The order number breaks ties: a second action for 500 ms goes behind the first and ahead of one
// for 1000 ms.
void ScriptedLine::at(int64_t at_ms, std::function<void(ScriptedLine&)> action) {
  Scheduled s{at_ms, next_order_++, std::move(action)};
  auto pos = std::upper_bound(schedule_.begin(), schedule_.end(), s,
                              [](const Scheduled& a, const Scheduled& b) {
                                return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.order < b.order;
                              });
  schedule_.insert(pos, std::move(s));
}

void ScriptedLine::catch_up() {
  // An action may itself schedule or touch the line; it must not recurse
  // into the timeline while it runs.
  if (catching_up_) return;
  catching_up_ = true;
  const int64_t now = clock_.monotonic_ms();
  while (!schedule_.empty() && schedule_.front().at_ms <= now) {
    // The action is moved out and its entry erased before it runs, because it may call at() and so
    // change schedule_. A new action that is already due still runs in this loop.
    auto action = std::move(schedule_.front().action);
    schedule_.erase(schedule_.begin());
    action(*this);
  }
  catching_up_ = false;
}

void ScriptedLine::feed(std::string_view bytes) {
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void ScriptedLine::feed_at(int64_t at_ms, std::string_view bytes) {
  // The bytes are copied, since the caller's view may be gone when the action runs.
  at(at_ms, [text = std::string(bytes)](ScriptedLine& l) { l.feed(text); });
}

void ScriptedLine::set_dcd_at(int64_t at_ms, bool on) {
  at(at_ms, [on](ScriptedLine& l) { l.set_dcd(on); });
}

void ScriptedLine::set_cts_at(int64_t at_ms, bool on) {
  at(at_ms, [on](ScriptedLine& l) { l.set_cts(on); });
}

void ScriptedLine::hold_output(bool hold) {
  hold_ = hold;
  if (!hold) held_ = 0;
}

IoResult ScriptedLine::write_some(const uint8_t* data, size_t n) {
  catch_up();
  if (closed_) return {IoStatus::error, 0, EBADF};
  if (fail_status_ != IoStatus::ok) return {fail_status_, 0, fail_error_};
  // With a limit of 4, a write of 10 bytes takes 4 and the caller has to offer the other 6 again.
  const size_t take = std::min(n, write_limit_);
  if (take == 0) return {IoStatus::would_block, 0, 0};
  std::string bytes(reinterpret_cast<const char*>(data), take);
  kept_back_ = false;  // a plain send pushes what was kept back
  written_ += bytes;
  if (hold_) held_ += take;
  record(LineEvent::Kind::write, bytes);
  if (responder_) responder_(*this, bytes);
  return {IoStatus::ok, take, 0};
}

IoResult ScriptedLine::write_more(const uint8_t* data, size_t n) {
  const IoResult r = write_some(data, n);
  // Set after write_some(), which clears the flag.
  if (r.status == IoStatus::ok) kept_back_ = true;
  return r;
}

IoResult ScriptedLine::read_some(uint8_t* buf, size_t n) {
  catch_up();
  // Runs before the checks below, so the hook can also close the line or make this very read fail.
  if (before_read_) before_read_(*this);
  if (closed_) return {IoStatus::error, 0, EBADF};
  if (fail_status_ != IoStatus::ok) return {fail_status_, 0, fail_error_};
  if (input_.empty() || n == 0) return {IoStatus::would_block, 0, 0};
  const size_t take = std::min(n, input_.size());
  std::copy_n(input_.begin(), take, buf);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(take));
  return {IoStatus::ok, take, 0};
}

void ScriptedLine::set_dtr(bool on) {
  catch_up();
  dtr_ = on;
  record(LineEvent::Kind::dtr, {}, on);
}

void ScriptedLine::set_rts(bool on) {
  catch_up();
  rts_ = on;
  record(LineEvent::Kind::rts, {}, on);
}

ModemStatus ScriptedLine::modem_status() {
  catch_up();
  return status_;
}

void ScriptedLine::purge_input() {
  // Bytes already due must arrive first, or they would survive the purge.
  catch_up();
  input_.clear();
  record(LineEvent::Kind::purge_input);
}

void ScriptedLine::purge_output() {
  catch_up();
  // Only the pending count is dropped; written_ keeps the bytes.
  held_ = 0;
  record(LineEvent::Kind::purge_output);
}

size_t ScriptedLine::output_pending() {
  catch_up();
  ++output_pending_calls_;
  return held_;
}

size_t ScriptedLine::unread() {
  catch_up();
  return input_.size();
}

void ScriptedLine::close() {
  // A repeated close leaves no second event.
  if (closed_) return;
  closed_ = true;
  record(LineEvent::Kind::close);
}

}  // namespace kestro
