// KSTSETUP's command line: the usage screen, --help, --version, --print,
// --set, and the start of the full-screen editor.
#include "setup/kstsetup.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/version.h"
#include "setup/config_text.h"
#include "setup/editor.h"
#include "setup/setup_file.h"

namespace kestro {
namespace {

// Turns the argument list into one action and its exit code. The first argument decides: none
// gives the usage screen, one starting with "--" a text command, anything else the editor. The
// commands that open a file check the length of the name as typed, resolve it as a DOS path and
// load it. A load can succeed without a file behind it, with ok() true and loaded false; --print
// refuses that, while --set and the editor go on from the configuration they were handed.
constexpr char kHelp[] =
    "Usage: kstsetup [-M|-C|-B] FILE\n"
    "       kstsetup --print FILE\n"
    "       kstsetup --set NAME=VALUE [NAME=VALUE ...] FILE\n"
    "       kstsetup --help | --version\n"
    "\n"
    "Edits the door's configuration file FILE (KESTRO.DAT, NODE1.DAT, ...) on a\n"
    "full screen of at least 80 x 25. A FILE that does not exist starts from the\n"
    "defaults and is created by \"D  Exit & Save Settings\" on the main menu;\n"
    "\"E  Exit & NO Save\" leaves it as it was. FILE may be a DOS path\n"
    "(C:\\PCB\\KESTRO.DAT, through DOS_DRIVE_C) or a Linux path.\n"
    "\n"
    "  -M          monochrome colours\n"
    "  -C, -B      kept for old batch files (CGA snow, BIOS writes); no effect\n"
    "              Switch letters stand in the first argument, FILE is the second.\n"
    "  --print     every field as \"name = value\", one a line, in file order;\n"
    "              a byte the form could not have typed is \\xHH\n"
    "  --set       changes the named fields under the forms' rules and saves FILE,\n"
    "              made from the defaults when it does not exist; \\xHH is a byte\n"
    "              taken as it is; a printed line \"name = value\" is taken as it\n"
    "              stands; the time table is set a day at a time:\n"
    "              ld_time_table.monday=0800-1700 0000-0000 0000-0000\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "\n"
    "Exit codes: 10 after the editor's main menu (saved or not), 0 after this text,\n"
    "the usage screen, --print or --set; 1 when FILE cannot be read or written,\n"
    "the terminal is too small or cannot show the screen, the keys ran out\n"
    "before D or E, or Ctrl-C came; 2 for a bad command line or a value --set\n"
    "refuses.\n";

// Returns the exit code for a bad command line, so a caller can report and leave in one return
// statement.
int usage_error(SetupEnv& env, const std::string& why) {
  env.err << "kstsetup: " << why << "\n"
          << "Usage: kstsetup [-M|-C|-B] FILE | --print FILE | --set NAME=VALUE... FILE"
          << " (kstsetup --help)\n";
  return 2;
}

int usage_screen(SetupEnv& env) {
  // The screen is cleared and the two bells ring at a terminal; a pipe gets
  // the text alone.
  if (env.out_is_terminal) env.out << "\x1b[H\x1b[2J\a\a";
  // Each line ends with LF and CR, as the DOS program wrote them.
  for (const char* line : kSetupUsage) env.out << line << "\n\r";
  env.out.flush();
  return 0;
}

// Reports the error itself, so callers only return 2. A name of exactly kSetupMaxFileName
// characters passes.
bool name_too_long(SetupEnv& env, const std::string& name) {
  if (name.size() <= kSetupMaxFileName) return false;
  env.err << "kstsetup: the file name is longer than " << kSetupMaxFileName << " characters\n";
  return true;
}

// A file that does not exist is an error here, so that defaults are not printed as if they had
// been stored. That case carries no load error of its own, hence the ENOENT text.
int print_config(SetupEnv& env, const std::string& name) {
  const LoadedConfig in = load_setup_file(resolve_dos_path(name));
  if (!in.ok() || !in.loaded) {
    env.err << "kstsetup: cannot read " << name << ": "
            << (in.ok() ? std::strerror(ENOENT) : load_error_text(in)) << "\n";
    return 1;
  }
  for (const std::string& line : config_text_lines(in.config)) env.out << line << "\n";
  // Flushing before the test lets a write error that shows up only then, such as a full disk, turn
  // the exit code into 1.
  env.out.flush();
  return env.out.good() ? 0 : 1;
}

// All or nothing: the settings are applied to a copy in memory, and the first one refused returns
// before the save, leaving the file untouched.
int set_config(SetupEnv& env, const std::vector<std::string>& args) {
  // --set SETTING... FILE
  if (args.size() < 3) return usage_error(env, "--set needs at least one NAME=VALUE and a FILE");
  const std::string& name = args.back();
  if (name_too_long(env, name)) return 2;
  const std::string path = resolve_dos_path(name);
  LoadedConfig in = load_setup_file(path);
  // Only a failed load stops here. A file that does not exist passes and is made by the save
  // below.
  if (!in.ok()) {
    env.err << "kstsetup: cannot read " << name << ": " << load_error_text(in)
            << "; nothing written\n";
    return 1;
  }
  DoorConfig cfg = in.config;
  // Starts after "--set" and stops before FILE: with four arguments, i takes the values 1 and 2.
  // The settings go in from left to right, each on top of the ones before.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (std::string why = apply_config_setting(cfg, args[i]); !why.empty()) {
      env.err << "kstsetup: " << why << "; nothing written\n";
      return 2;
    }
  }
  ConfigSave save;
  if (WriteStatus st = save_setup_file(path, cfg, env.save_faults, &save); !st.ok()) {
    env.err << "kstsetup: " << name << " was not saved: " << save_error_text(st) << "; "
            << save_outcome_text(save) << "\n";
    return 1;
  }
  return 0;
}

int run_editor(SetupEnv& env, const std::vector<std::string>& args) {
  EditorOptions options;
  // A lone argument is the file whatever it begins with, so an absolute Linux path is not read as
  // switches.
  if (args.size() == 1) {
    options.file_name = args[0];
  } else {
    // Switch letters after one "-" or "/", from the first argument on; the
    // file is always the second argument.
    bool scanning = true;
    for (std::size_t i = 0; scanning && i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) break;
      for (std::size_t j = 1; j < arg.size(); ++j) {
        // The cast is needed because toupper is undefined for a negative char, which a byte above
        // 0x7F can be.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[j])));
        if (c == 'M') {
          options.monochrome = true;
        } else if (c != 'C' && c != 'B') {  // no effect on Linux
          // An unknown letter ends the scan without an error, and letters before it keep their
          // effect: "-MX" still sets monochrome.
          scanning = false;
          break;
        }
      }
    }
    options.file_name = args[1];
  }
  if (name_too_long(env, options.file_name)) return 2;
  // With no terminal set there is no size to check, and the editor may run from a script.
  if (env.terminal && (env.terminal->rows < 25 || env.terminal->cols < 80)) {
    env.err << "kstsetup needs a terminal of at least 80 x 25; this one is "
            << env.terminal->cols << " x " << env.terminal->rows << "\n";
    return 1;
  }
  options.linux_path = resolve_dos_path(options.file_name);
  const LoadedConfig in = load_setup_file(options.linux_path);
  if (!in.ok()) {
    env.err << "kstsetup: cannot read " << options.file_name << ": " << load_error_text(in)
            << "\n";
    return 1;
  }
  // The console is asked for only after the size and the file have been accepted, so the failures
  // above return without it.
  Console& console = env.console();
  if (env.out_is_terminal && !console.is_terminal()) {
    // A terminal curses cannot draw on (TERM unknown, or one that cannot
    // place the cursor): the editor would run unseen or garbled.
    const char* term = std::getenv("TERM");
    // getenv gives null when TERM is unset, and a null char pointer must not be written to a
    // stream.
    env.err << "kstsetup: this terminal (TERM=" << (term != nullptr ? term : "")
            << ") cannot show the editor's screen; " << options.file_name
            << " was not changed\n";
    return 1;
  }
  Editor editor(env, console, options, in.config, in.loaded);
  return editor.run();
}

}  // namespace

int kstsetup_main(const std::vector<std::string>& args, SetupEnv& env) {
  if (args.empty()) return usage_screen(env);
  const std::string& first = args[0];
  // rfind with position 0 tests the start of the string only. This has to come before run_editor,
  // which would take the second "-" for an unknown switch letter.
  if (first.rfind("--", 0) == 0) {
    if (first == "--help" || first == "--version") {
      if (args.size() != 1) return usage_error(env, first + " takes no arguments");
      if (first == "--help") {
        env.out << kHelp;
      } else {
        env.out << "kstsetup " << kVersion << "\n";
      }
      env.out.flush();
      return 0;
    }
    if (first == "--print") {
      if (args.size() != 2) return usage_error(env, "--print takes one FILE");
      if (name_too_long(env, args[1])) return 2;
      return print_config(env, args[1]);
    }
    if (first == "--set") return set_config(env, args);
    return usage_error(env, "unknown option " + first);
  }
  return run_editor(env, args);
}

}  // namespace kestro
