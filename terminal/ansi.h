// The ANSI.SYS-style console driver: interprets the escape sequences that the
// programs write "through DOS" and applies them to a TextScreen.
//
// Understood: ESC [ ... m (SGR 0, 1, 5, 7, 8, 30-37, 40-47 mapped to the PC
// attribute), J (2J clears the screen and homes the cursor; 0J/1J erase part
// of it), K (erase in line), H and f (cursor position, 1-based), A B C D
// (cursor moves), s and u (save and restore the cursor). Every other byte
// goes to the screen's teletype. Sequences split across feed() calls keep
// their state; unknown or malformed sequences are dropped without touching
// the screen, and parameter values saturate instead of overflowing.
// The parser is a table of states by byte class, as in a VT parser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestro {

class TextScreen;

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(TextScreen& screen) : screen_(screen) {}

  void feed(std::string_view bytes);
  void feed_byte(uint8_t byte);

  // True while a sequence is half read (a caller may want to know that an
  // ESC is still pending at the end of its text).
  bool in_sequence() const { return state_ != State::kGround; }
  // Forget any half-read sequence.
  void reset();

  TextScreen& screen() { return screen_; }

  static constexpr int kMaxParams = 16;
  static constexpr int kMaxParamValue = 9999;

  enum class State : uint8_t { kGround, kEscape, kCsiEntry, kCsiParam, kCsiIgnore };

 private:
  enum class Action : uint8_t {
    kPrint,      // to the teletype
    kEnterEsc,   // start an escape sequence
    kEnterCsi,   // ESC [
    kDropEsc,    // ESC followed by something we do not interpret
    kParam,      // digit or ';'
    kPrivate,    // '?' '<' '=' '>' before the parameters: kept, sequence ignored
    kIntermediate,
    kDispatch,   // final byte
    kIgnore,     // swallow the byte, stay
    kAbort,      // malformed: drop the sequence
  };
  struct Transition {
    Action action;
    State next;
  };

  static Transition transition(State state, uint8_t byte);
  void do_action(Action action, uint8_t byte);
  // At an ESC outside a sequence: the length of the plain CSI sequence that
  // starts there, taken whole; 0 (nothing done) for any other.
  std::size_t plain_csi(std::string_view bytes);
  void start_sequence();
  void take_param(uint8_t byte);
  void dispatch_csi(uint8_t final_byte);
  void select_graphic_rendition();
  int param(int index, int fallback) const;

  TextScreen& screen_;
  State state_ = State::kGround;
  std::array<int, kMaxParams> params_{};
  int param_count_ = 0;       // parameters started so far
  bool private_marker_ = false;
  bool intermediate_ = false;
  int saved_row_ = 0;
  int saved_col_ = 0;
};

}  // namespace kestro
