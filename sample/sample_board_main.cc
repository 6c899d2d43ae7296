// kestro-sample-board: writes a small PCBoard node directory for trying the
// door, from the screens and lists installed with the package (or a source
// tree's sample/).
//
//   kestro-sample-board [--remote] DIR [SAMPLE_DIR [NODETALY_PROGRAM]]
//   kestro-sample-board --help | --version
//
// DIR must be new or empty: it gets PCBOARD.SYS (a local visit of the new
// caller, new layout; with --remote a caller at 9600 on COM1), USERS (record
// 1 the sysop, record 2 the new caller at level 10, password SECRET),
// KESTRO.DAT (the editor's defaults, callers log "CALLER" beside it,
// long-distance callbacks allowed all day), NODETALY.DAT (the system record
// and node 1), an empty callers log, PCBOARD.DAT (the lines macdsp reads),
// and copies of SAMPLE_DIR/text, SAMPLE_DIR/fon and SAMPLE_DIR/NEWS (a
// display file for macdsp). NODETALY in DIR, where the door looks for it, is
// a link to NODETALY_PROGRAM.
//
// Without SAMPLE_DIR the screens are the installed ones, ../share/kestro/sample
// from this program's own directory, and NODETALY_PROGRAM is the nodetaly
// beside this program (no link when there is none).
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/version.h"
#include "sample/sample_board.h"

namespace fs = std::filesystem;
using namespace kestro;

namespace {

constexpr const char kUsage[] =
    "Usage: kestro-sample-board [--remote] DIR [SAMPLE_DIR [NODETALY_PROGRAM]]\n"
    "       kestro-sample-board --help | --version\n";

constexpr const char kHelp[] =
    "\n"
    "Writes a sample PCBoard node into DIR, which must be new or empty: the drop\n"
    "file PCBOARD.SYS of a new caller on a local visit, the user file USERS\n"
    "(record 1 the sysop, record 2 NEW CALLER at security level 10, password\n"
    "SECRET), the door's configuration KESTRO.DAT, NODETALY.DAT, an empty\n"
    "callers log CALLER, the screens in text/ and the lists in fon/, and\n"
    "NODETALY, a link to nodetaly; for macdsp, the node's PCBOARD.DAT and a\n"
    "display file NEWS. Then try the doors there:\n"
    "\n"
    "  kestro-sample-board board && cd board && kestro PCBOARD.SYS USERS KESTRO.DAT\n"
    "  macdsp --preview . NEWS\n"
    "\n"
    "  --remote          the caller is on COM1 at 9600 instead of a local visit\n"
    "                    (see kestro-fake-modem(1) for a modem to go with it)\n"
    "  SAMPLE_DIR        where text/, fon/ and NEWS come from (default: the installed\n"
    "                    ones, ../share/kestro/sample beside this program)\n"
    "  NODETALY_PROGRAM  the program NODETALY links to (default: the nodetaly\n"
    "                    beside this program)\n"
    "\n"
    "See kestro-sample-board(1).\n";

int usage_error(const std::string& why) {
  std::cerr << "kestro-sample-board: " << why << "\n" << kUsage
            << "Try 'kestro-sample-board --help' for more information.\n";
  return 2;
}

int fail(const std::string& why) {
  std::cerr << "kestro-sample-board: " << why << "\n";
  return 1;
}

bool write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

// The directory this program was started from, or "" when it cannot be told.
fs::path own_directory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  bool remote = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--version") {
      std::cout << "kestro-sample-board " << kVersion << "\n";
      return 0;
    }
    if (a == "--help") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (a == "--remote") {
      remote = true;
    } else if (a.starts_with("--")) {
      return usage_error("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 3)
    return usage_error(positional.empty() ? "no directory given" : "too many arguments");

  const fs::path out = positional[0];
  fs::path sample;
  fs::path nodetaly;
  if (positional.size() > 1) {
    sample = positional[1];
    if (positional.size() > 2) nodetaly = positional[2];
  } else {
    const fs::path own = own_directory();
    if (own.empty()) return fail("cannot tell where the sample screens are; give SAMPLE_DIR");
    sample = (own / ".." / "share" / "kestro" / "sample").lexically_normal();
    if (fs::exists(own / "nodetaly")) nodetaly = own / "nodetaly";
  }
  std::error_code ec;
  for (const char* sub : {"text", "fon"}) {
    if (!fs::is_directory(sample / sub, ec))
      return fail("no sample " + std::string(sub) + "/ in " + sample.string());
  }
  if (!fs::is_regular_file(sample / "NEWS", ec)) return fail("no sample NEWS in " + sample.string());

  // A board that is there already is a sysop's: never write over it.
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) return fail(out.string() + " exists and is not a directory");
    if (!fs::is_empty(out, ec) || ec)
      return fail(out.string() + " is not empty; give a new directory");
  }
  fs::create_directories(out, ec);
  if (ec) return fail("cannot create " + out.string() + ": " + ec.message());
  for (const char* sub : {"text", "fon"}) {
    fs::copy(sample / sub, out / sub, fs::copy_options::recursive, ec);
    if (ec) return fail("cannot copy " + (sample / sub).string() + ": " + ec.message());
    // Installed screens are read-only; the board's copies are the sysop's to edit.
    for (const auto& entry : fs::recursive_directory_iterator(out / sub)) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }

  SampleBoard board = sample_board();
  if (remote) {
    board.drop.connect_speed = "9600 ";
    board.drop.com_port = 1;
    board.drop.com_port_digit = '1';
  }
  // NODETALY.DAT: record 0 (system) and node 1, counters zero.
  const std::vector<uint8_t> stats(2 * 77, 0);
  if (const std::string err = write_board_files(out, board); !err.empty())
    return fail(err + " in " + out.string());
  if (!write_file(out / "NODETALY.DAT", stats.data(), stats.size()))
    return fail("cannot write NODETALY.DAT in " + out.string());
  const std::string dat = sample_pcboard_dat(fs::absolute(out).lexically_normal(), board);
  if (!write_file(out / "PCBOARD.DAT", dat.data(), dat.size()))
    return fail("cannot write PCBOARD.DAT in " + out.string());
  fs::copy_file(sample / "NEWS", out / "NEWS", ec);
  if (!ec) fs::permissions(out / "NEWS", fs::perms::owner_write, fs::perm_options::add, ec);
  if (ec) return fail("cannot copy " + (sample / "NEWS").string() + ": " + ec.message());
  if (!nodetaly.empty()) {
    fs::create_symlink(fs::absolute(nodetaly), out / "NODETALY", ec);
    if (ec) return fail("cannot link NODETALY to " + nodetaly.string() + ": " + ec.message());
  }
  std::cout << "sample board written to " << out.string() << "\n";
  return 0;
}
