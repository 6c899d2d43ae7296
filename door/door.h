// The door KESTRO: one visit, from the command line to the exit code.
//
// Door is the visit's flow: entry and usage, the opening questions, the
// main menu, clean-up. The rooms it leads to (number entry and screening,
// the verified-number searches, the completion, the sysop's maintenance
// menu) share one Visit (visit.h). Every way a visit ends is
// ProgramEnd::end(code), which runs clean_up exactly once; kestro_main()
// returns that code, so a test runs a whole visit in-process with a
// MemoryConsole and a ManualClock.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "door/board_upgrade.h"
#include "door/visit.h"
#include "line/line.h"
#include "runtime/door_runtime.h"

namespace kestro {

class Clock;
class Console;
class Line;
class TextScreen;

class Door : private VisitRoom {
 public:
  explicit Door(Visit& v) : VisitRoom(v) {}

  // Program entry; returns the exit code or ends through ProgramEnd.
  int run();

 private:
  // A start-up error: on the local screen, on error_stream and the
  // caller's stream when set, and `entry` (when not empty) in the error log.
  void startup_error(const std::string& text, const std::string& entry);
  // The line cannot be opened: the start-up error, its error-log entry and
  // a closing callers-log line.
  void line_open_failed();
  void read_config(const std::string& path);
  [[noreturn]] void start_door();
  void check_security();
  [[noreturn]] void menu();
  void show_welcome();
  void clean_up();
  void goodbye_msg();
  void end_first_session();
  enum class VerifyWay : uint8_t { none, callback, text };
  VerifyWay verify_way() const;
};

// What a run of the program is handed. With `line` set (or `inject_line`),
// the runtime uses it as its port; otherwise a remote visit opens the port
// itself. `runner` replaces the way NODETALY is started (tests record it).
struct KestroSurroundings {
  Clock& clock;
  Console& console;
  std::unique_ptr<Line> line;
  bool inject_line = false;
  DoorRuntime::ProgramRunner runner;
  // Tests only: faults injected into the maintenance menu's rewrite.
  DeletionFaults deletion_faults{};
  // Tests only: counts the write-like steps of a completed verification (the
  // USERS record, DOOR.SYS's write-back, VERIFY.FON) and fails or stops at
  // one of them.
  WriteSteps* write_steps = nullptr;
  // Where start-up errors are written as well as on the local screen, for a
  // door run with no terminal (main: standard error then); null: nowhere.
  std::FILE* error_stream = nullptr;
  // The caller's own stream, for a caller on stdio (main: standard output):
  // the start-up errors reach him there, plain, before any screen.
  std::FILE* caller_stream = nullptr;
};

// The program: args without the program name; returns the exit code.
int kestro_main(const std::vector<std::string>& args, KestroSurroundings surroundings);

// What the door's part of the screen (rows 1-23; the status rows describe a
// visit that is over) showed at the end, as UTF-8 lines with trailing blanks
// and blank rows at the end removed. A terminal that switches back from the
// program's screen on exit would otherwise lose the usage text, a start-up
// error or the goodbye line; main() prints this once the terminal is back.
std::string last_screen_text(const TextScreen& screen);

// The caller is on the program's standard input and output (the STDIO word
// after the three files, or a DOS_COMn=stdio): then the program has no local
// screen and keyboard, since those descriptors are the caller's.
bool caller_on_stdio(const std::vector<std::string>& args, const EnvLookup& getenv = {});

}  // namespace kestro
