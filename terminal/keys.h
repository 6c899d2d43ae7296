// PC keys: what the BIOS keyboard service returned (a character code and a
// scan code), and the decoding of a terminal's byte sequences into them.
//
// An ordinary key has its character in `ch` (and, where a US keyboard has the
// key, its scan code); an extended key (function keys, arrows, Alt-letters)
// has ch 0 and its scan code. The decoder knows the xterm/vt100/linux-console
// sequences (ESC [ A, ESC O P, ESC [ 1 5 ~, ESC [ 1 ; 3 P for Alt-F1, ...)
// and ESC followed by a letter as Alt-letter. A lone ESC cannot be told from
// the start of a sequence until a short pause has passed; the decoder holds
// it and the caller calls flush() after that pause.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

struct PcKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool extended() const { return ch == 0; }
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

// BIOS scan codes of the extended keys the programs look at.
namespace scan {
constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F;
constexpr uint8_t kF6 = 0x40, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
constexpr uint8_t kAltF1 = 0x68, kAltF10 = 0x71;  // Alt-F1 .. Alt-F10 are 68h-71h
constexpr uint8_t kAltH = 0x23, kAltN = 0x31, kAltX = 0x2D;
constexpr uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kHome = 0x47, kEnd = 0x4F, kPgUp = 0x49, kPgDn = 0x51;
constexpr uint8_t kIns = 0x52, kDel = 0x53;
// Scan codes of a few ordinary keys.
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;
}  // namespace scan

constexpr uint8_t kEnterChar = 0x0D, kEscChar = 0x1B, kBackspaceChar = 0x08;

// Function key n (1-10) and Alt-function key n.
constexpr PcKey function_key(int n) { return PcKey{0, static_cast<uint8_t>(scan::kF1 + n - 1)}; }
constexpr PcKey alt_function_key(int n) { return PcKey{0, static_cast<uint8_t>(scan::kAltF1 + n - 1)}; }
constexpr PcKey extended_key(uint8_t scan_code) { return PcKey{0, scan_code}; }

// The key a character byte comes from: its US-keyboard scan code where there
// is one (0 otherwise), e.g. 'a' -> {61h, 1Eh}, CR -> {0Dh, 1Ch}.
PcKey key_for_char(uint8_t ch);
// Alt with a letter or digit ('a'-'z', 'A'-'Z', '0'-'9'); nullopt otherwise.
std::optional<PcKey> alt_key_for_char(uint8_t ch);
// A short name for messages and tests ("F1", "Alt-X", "'a'", "Enter").
std::string key_name(PcKey key);

class KeyDecoder {
 public:
  enum class Mode {
    kTerminal,  // bytes from a terminal: CR is Enter, DEL (7Fh) is Backspace
    kStream,    // bytes from a pipe or file: also LF is Enter, CR LF one Enter
  };
  explicit KeyDecoder(Mode mode = Mode::kTerminal) : mode_(mode) {}

  // Takes one byte; the keys it completes are queued for next().
  void feed(uint8_t byte);
  void feed(std::string_view bytes);
  std::optional<PcKey> next();
  // A key that arrived already decoded (a curses key code): any held bytes
  // are flushed first so that the order is kept.
  void push(PcKey key) {
    flush();
    emit(key);
  }
  bool has_key() const { return !keys_.empty(); }

  // True while bytes of a possible sequence (at least an ESC) are held.
  bool pending() const { return !held_.empty(); }
  // True while a sequence is being read: held, or its unknown rest dropped.
  bool in_sequence() const { return !held_.empty() || skipping_; }
  // After a pause (or at the end of input): the held bytes are keys after all
  // (a lone ESC becomes the Esc key, ESC [ becomes Esc and '[', ...).
  void flush();
  // After a pause, for a sender whose sequences are never typed by hand (a
  // caller's terminal): a lone ESC is the Esc key, a sequence begun and not
  // finished is dropped whole.
  void abandon();
  // ESC followed by a letter or digit is Alt with it (the default); off, it
  // is the Esc key and that character.
  void set_alt_letters(bool on) { alt_letters_ = on; }

 private:
  void emit(PcKey key) { keys_.push_back(key); }
  void emit_char(uint8_t ch);
  void finish_sequence();
  void give_up_sequence();

  Mode mode_;
  std::string held_;       // ESC and what followed, while a sequence is open
  std::deque<PcKey> keys_;
  bool last_was_cr_ = false;  // stream mode: the LF of CR LF is swallowed
  bool skipping_ = false;     // the tail of an abandoned sequence is dropped
  bool alt_letters_ = true;
};

}  // namespace kestro
