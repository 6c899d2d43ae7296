// A board of the display door's own in a temporary directory for the
// tests: PCBOARD.SYS (128 bytes, new layout) and PCBOARD.DAT (190 lines),
// built from a few fields the test changes before writing, plus helpers to
// run a preview or a whole visit in-process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_door.h"
#include "formats/bytes.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "platform/program_exit.h"

namespace kestro::macdsp::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Control bytes shown as <1B>, for failure messages.
inline std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      out += hex;
    }
  }
  return out;
}

struct DropFields {
  bool page_bell = false;
  bool caller_alarm = true;
  char sysop_flag = ' ';
  bool ansi = true;
  std::string dte_speed = "9600";
  std::string connect = "Local";
  std::string first_name = "JOHN";
  std::string logon_time = "07:00";
  int time_limit = 60;       // offset 61
  int download_k = 2048;     // offset 63, K-bytes
  int credit = 0;            // offset 78
  std::string full_name = "John Q Public";
  int minutes_left = 45;
  std::string event_time = "02:30";
  char com_port = '1';
};

inline std::string drop_bytes(const DropFields& f) {
  DropInfo d;
  d.page_bell = f.page_bell;
  d.caller_alarm = f.caller_alarm;
  d.sysop_flag = f.sysop_flag;
  d.caller_ansi = f.ansi;
  d.dte_speed = f.dte_speed;
  d.connect_speed = f.connect;
  d.first_name = f.first_name;
  d.logon_time = f.logon_time;
  d.original_credit = f.credit;
  d.full_name = f.full_name;
  d.minutes_left = f.minutes_left;
  d.event_time = f.event_time;
  d.node_number = "3";
  std::vector<uint8_t> v = encode_pcboard_sys_new(d);
  put_i16le(MutableBytes(v), 61, static_cast<int16_t>(f.time_limit));
  put_i16le(MutableBytes(v), 63, static_cast<int16_t>(f.download_k));
  v[125] = static_cast<uint8_t>(f.com_port);
  return std::string(v.begin(), v.end());
}

class BoardDir {
 public:
  BoardDir() {
    char tmpl[] = "/tmp/kestro-macdsp-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    dat_[30] = (dir_ / "CALLER").string();
    dat_[47] = (dir_ / "LOGOFF").string();
    dat_[78] = "0";
    dat_[90] = "1";
    dat_[91] = "3";
    dat_[94] = "The Lantern Hall BBS";
    dat_[189] = "08:00";
    dat_[190] = "22:00";
  }
  ~BoardDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  std::string dir() const { return dir_.string(); }
  fs::path file(const std::string& name) const { return dir_ / name; }

  DropFields drop;
  // PCBOARD.DAT lines by number; the others are written empty.
  std::map<int, std::string> dat_;
  int dat_lines = 190;

  void write_drop() const { spit(file("PCBOARD.SYS"), drop_bytes(drop)); }
  void write_dat() const {
    std::string s;
    for (int n = 1; n <= dat_lines; ++n) {
      auto it = dat_.find(n);
      s += (it == dat_.end() ? std::string() : it->second) + "\r\n";
    }
    spit(file("PCBOARD.DAT"), s);
  }
  void write() const {
    write_drop();
    write_dat();
  }
  void write_file(const std::string& name, std::string_view content) const {
    spit(file(name), content);
  }

 private:
  fs::path dir_;
};

// The pinned date of the tests: Monday 2 March 1992, 07:30.
constexpr DateTime kMorning{1992, 3, 2, 7, 30, 0, 0, 1};

// The preview of a display file, and what its flow puts around the file's
// own text (ANSI: clear screen, then new lines) removed.
inline std::string preview_body(const BoardDir& board, const std::string& file, bool plain,
                                Clock& clock) {
  std::string out, err;
  MemoryConsole console;
  DisplaySurroundings s{clock, console, nullptr, {}, {}};
  ProgramEnd ending;
  DisplayDoor door(s, ending);
  door.preview(board.dir(), (board.path() / file).string(), plain, out, err);
  std::string head = plain ? "" : "\x1b[40m\x1b[2J";
  head += "\r\n\r\n\r\n";
  EXPECT_EQ(out.substr(0, head.size()), head) << shown(out);
  out = out.substr(std::min(out.size(), head.size()));
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace kestro::macdsp::testing
