// KSTSETUP: the sysop's editor of one door configuration file.
//
//   kstsetup [-M|-C|-B] FILE         the full-screen editor (80 x 25)
//   kstsetup --print FILE            every field as "name = value"
//   kstsetup --set NAME=VALUE... FILE  changes fields without the screen
//   kstsetup --help | --version
//
// The editor loads FILE (a missing one gives the defaults), shows the main
// menu, the three forms, the time table screen and the help windows, and
// writes the file only from the menu's "D  Exit & Save Settings", through a
// new file renamed over the old one (or into the file itself where the
// directory cannot take a new file or the file has other links). Exit
// codes: 0 after the usage screen, --help, --version and a completed
// --print or --set; 10 whenever the editor
// ends from its menu (saved, not saved, or failed to save); 1 when the file
// cannot be read, the terminal is too small or cannot show the screen, the
// keyboard went away before D or E, or Ctrl-Break came; 2 for a bad command
// line or a value --set refuses.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/replacement_file.h"
#include "platform/clock.h"
#include "terminal/console.h"

namespace kestro {

struct SetupEnv {
  SetupEnv(Clock& clock_in, std::ostream& out_in, std::ostream& err_in,
           std::function<Console&()> console_in)
      : clock(clock_in), out(out_in), err(err_in), console(std::move(console_in)) {}

  Clock& clock;
  std::ostream& out;  // usage, --help, --version, --print
  std::ostream& err;  // messages of the command-line forms
  // The editor's console, made only when the editor starts (the text forms
  // never touch the terminal).
  std::function<Console&()> console;
  // The terminal the editor would draw on, when there is one.
  std::optional<TerminalSize> terminal;
  bool out_is_terminal = false;  // the usage screen clears it and rings twice
  // Keys come from a person at a keyboard: keys typed ahead of the ESC
  // warning and of a help window are discarded. Scripted keys are kept.
  bool keyboard = false;
  // Ctrl-Break (SIGINT, SIGTERM, SIGHUP): the editor ends without saving.
  std::function<bool()> break_requested;
  // Test seam: faults for the new file of a save.
  WriteFaults save_faults;
  // Filled by the editor: lines for main() to print on standard error once
  // the screen is put away (why a save failed, why the editor stopped).
  std::vector<std::string> closing;
};

// Runs KSTSETUP with its arguments (without the program name); returns the
// exit code.
[[nodiscard]] int kstsetup_main(const std::vector<std::string>& args, SetupEnv& env);

// The usage screen's lines, byte for byte.
inline constexpr const char* kSetupUsage[] = {
    "USAGE: KSTSETUP FILENAME.DAT",
    "Examples:",
    "       KSTSETUP KESTRO.DAT",
    "       KSTSETUP NODE1.DAT",
    "       KSTSETUP NODE2.DAT",
    "",
    "",
    "COLOR/SCREEN COMMAND LINE CONTROL SWITCHES",
    "-M = MONO *** -C = CGA/SNOW *** -B = BIOS",
    "",
    "       KSTSETUP -M KESTRO.DAT",
    "       KSTSETUP -C NODE1.DAT",
    "       KSTSETUP -B NODE2.DAT",
};

// The longest file name taken from the command line.
constexpr std::size_t kSetupMaxFileName = 255;

}  // namespace kestro
