// The text of a display file as a sysop may write it, macros, colour codes,
// ^Z, bare CRs and lines of any length: the display door shows it to a
// plain and to an ANSI caller (the preview's view) without a fault, a plain
// caller gets no escape sequence the file did not hold itself, and the same
// file shows the same way twice.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display/display_door.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/program_exit.h"
#include "terminal/console_memory.h"

namespace {

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One board directory for the whole run, with a caller's PCBOARD.SYS and a
// PCBOARD.DAT whose lines the macros show, removed at its end.
const std::string& board_dir() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string& dir = *new std::string([] {
    char tmpl[] = "/tmp/kestro-fuzz-display-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(board_dir(), ec);
    });
    const std::string d(made != nullptr ? made : "/tmp");
    kestro::DropInfo drop;
    drop.caller_ansi = true;
    drop.connect_speed = "Local";
    drop.first_name = "JOHN";
    drop.full_name = "JOHN Q PUBLIC";
    drop.logon_time = "07:00";
    drop.minutes_left = 45;
    drop.event_time = "02:30";
    const std::vector<std::uint8_t> sys = kestro::encode_pcboard_sys_new(drop);
    write_file(d + "/PCBOARD.SYS", std::string_view(reinterpret_cast<const char*>(sys.data()), sys.size()));
    std::string dat;
    for (int n = 1; n <= 190; ++n)
      dat += (n == 91 ? std::string("3") : n == 94 ? std::string("The Lantern Hall") : n == 189 ? std::string("08:00") : n == 190 ? std::string("22:00") : "") + "\r\n";
    write_file(d + "/PCBOARD.DAT", dat);
    return d;
  }());
  return dir;
}

std::string preview(const std::string& file, bool plain) {
  using namespace kestro;
  ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
  MemoryConsole console;
  macdsp::DisplaySurroundings s{clock, console, nullptr, {}, {}};
  ProgramEnd ending;
  macdsp::DisplayDoor door(s, ending);
  std::string out, warnings;
  fuzz::check(door.preview(board_dir(), file, plain, out, warnings), "the file is shown");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  const std::string file = board_dir() + "/SHOW";
  write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view input = fuzz::text(data, size);
  const std::string plain = preview(file, true);
  if (input.find('\x1b') == std::string_view::npos)
    fuzz::check(plain.find('\x1b') == std::string::npos, "a plain caller gets no escape");
  const std::string ansi = preview(file, false);
  fuzz::check(preview(file, false) == ansi, "the same file shows the same way");
  return 0;
}
