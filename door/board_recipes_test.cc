// The README's recipes for today's boards, each copied from the README as it
// stands into a double of that board, which must verify a caller with it:
//
// - Synchronet: its SCFG fields (Command Line with %f and %n, I/O Method
//   Standard on a pty or Socket with the telnet socket's handle in
//   DOOR32.SYS, Modify User Data) and its drop files; with Modify User Data
//   Yes it reads the level and expiration back from DOOR.SYS after the door.
//   When the caller hangs up it sends SIGHUP, SIGTERM 5 s later and would
//   kill the door at 10 s.
// - ENiGMA½: its abracadabra menu block (cmd, args with {dropFilePath},
//   cwd, io: stdio, env: as the door's whole environment, acs), its
//   DOOR32.SYS (line 2 -1, levels 30 and 100), the drop file removed when the
//   door exits, oputil.js (a stand-in that keeps the user groups) for the
//   upgrade command, and the menu's acs checked against those groups.
//
// The door runs in this process on the scaled clock of the whole-callback
// tests, called back over the fake modem as the dial-out line; the board's
// paths (/usr/bin/kestro, /srv/kestro, /dev/ttyUSB0, the package's sample
// directory) stand for the test's. The man page and --help must show the
// same recipes.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "door/board_test_support.h"
#include "door/callback_test_support.h"
#include "door/door.h"
#include "formats/test_files.h"
#include "line/socket_test_support.h"
#include "platform/break_signal.h"
#include "platform/env_guard.h"
#include "sample/sample_board.h"
#include "terminal/console_memory.h"

extern char** environ;

namespace kestro {
namespace {

using namespace callback_test;
using namespace board_test;
using Answer = CalleeScript::Answer;

fs::path source_dir() {
  const char* src = std::getenv("KESTRO_SOURCE_DIR");
  return src ? fs::path(src) : fs::path(KESTRO_TEST_SOURCE_DIR);
}

// ---- The README --------------------------------------------------------------

// The indented block (four spaces) that first follows `heading` in `text`,
// without the indentation.
std::vector<std::string> block_after(const std::string& text, const std::string& heading) {
  std::vector<std::string> block;
  const size_t at = text.find(heading);
  if (at == std::string::npos) return block;
  std::istringstream in(text.substr(at));
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0) {
      inside = true;
      block.push_back(line.substr(4));
    } else if (inside && !line.empty()) {
      break;
    }
  }
  while (!block.empty() && block.back().empty()) block.pop_back();
  return block;
}

// "Field name     value" lines: the name up to a run of two blanks.
std::map<std::string, std::string> scfg_fields(const std::vector<std::string>& block) {
  std::map<std::string, std::string> fields;
  for (const std::string& l : block) {
    const size_t gap = l.find("  ");
    if (gap == std::string::npos) continue;
    fields[l.substr(0, gap)] = l.substr(l.find_first_not_of(' ', gap));
  }
  return fields;
}

std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

std::string readme() { return slurp(source_dir() / "README.md"); }

const char* const kSynchronetStdio = "**Synchronet, stdio with DOOR.SYS.**";
const char* const kSynchronetSocket = "**Synchronet, DOOR32.SYS on the socket.**";
const char* const kEnigma = "**ENiGMA½, stdio with DOOR32.SYS.**";
const char* const kEnigmaLevels = "and the node's configuration set to ENiGMA's levels:";
const char* const kMystic = "**Mystic, DOOR32.SYS.**";

// ---- The boards ---------------------------------------------------------------

// What a board does to the door when its caller hangs up: the signals, at
// the door's clock's times after the hang-up.
struct HangUpSignals {
  std::vector<std::pair<int64_t, int>> steps;  // (ms after the hang-up, signal)
  int64_t hung_up_at = -1;
  size_t sent = 0;
  int64_t kill_at = -1;  // SIGKILL: the door would be gone from then on
  bool killed = false;

  void hang_up(int64_t now) { hung_up_at = now; }
  void tick(int64_t now) {
    if (hung_up_at < 0) return;
    while (sent < steps.size() && now >= hung_up_at + steps[sent].first)
      ::kill(::getpid(), steps[sent++].second);
    if (kill_at >= 0 && now >= hung_up_at + kill_at) killed = true;
  }
};

class BoardRecipes : public WholeCallbackTest {
 public:
  void SetUp() override {
    WholeCallbackTest::SetUp();
    if (HasFatalFailure()) return;
    install_break_handlers();  // the board's signals must not end the test
    cfg.adjust_expiration = 'Y';
    cfg.expiration_days = 365;
    text = readme();
  }
  void TearDown() override {
    (void)take_break_request();
    WholeCallbackTest::TearDown();
  }

  void write_config() {
    ASSERT_EQ(write_board_files(".", SampleBoard{cfg, sample_board().drop, sample_board().users}),
              "");
  }

  // The door's clock lets the modem and the caller catch up, and the board
  // sends its signals on time.
  void settle_on(const Caller& caller) {
    clock.set_settle([this, &caller] {
      if (caller.hung_up() && signals.hung_up_at < 0) signals.hang_up(clock.monotonic_ms());
      signals.tick(clock.monotonic_ms());
      if (modem)
        (void)modem->wait_for(
            [this](const std::vector<ModemEvent>& evs) { return !modem_behind(script, evs); }, 200);
      for (int i = 0; i < 2000 && caller.owes(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
  }

  int run_door(const std::vector<std::string>& args) {
    KestroSurroundings s{clock, console, nullptr, false, recording_runner()};
    const int code = kestro_main(args, std::move(s));
    clock.set_settle(nullptr);
    return code;
  }

  // Runs the door with fd 0 and fd 1 on the pty's slave, as a board's
  // stdio door; the slave is closed afterwards, as the board's last copy.
  int run_on_pty(int slave, const std::vector<std::string>& args) {
    const int saved_in = dup(0), saved_out = dup(1);
    dup2(slave, 0);
    dup2(slave, 1);
    const int code = run_door(args);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    ::close(slave);
    return code;
  }

  void wait_ended(const Caller& caller) {
    for (int i = 0; i < 5000 && !caller.ended(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string log_text() const {
    std::string log;
    for (const std::string& l : callers_lines()) log += l + "\n";
    return log + slurp(dir / "ksterror.log");
  }

  MemoryConsole console;
  std::string text;
  HangUpSignals signals;
};

// ---- Synchronet ----------------------------------------------------------------

// Synchronet's node: the drop file it writes for its user 2, the command
// line it builds from the program's fields, and what it reads back.
struct SynchronetNode {
  std::map<std::string, std::string> program;
  fs::path node_dir;

  std::vector<std::string> door_sys_lines() const {
    std::vector<std::string> lines(52, "");
    const char* v[] = {"COM0:", "38400", "8", "1", "38400", "Y", "N", "Y", "N", "NEW CALLER",
                       "CLEARWATER, FL", "813-555-0100", "813-555-0199", "SECRET", "10", "3",
                       "03-01-92", "3600", "60", "GR", "23", "N", "1,2,3", "1", "12-31-99", "2"};
    for (size_t i = 0; i < std::size(v); ++i) lines[i] = v[i];
    return lines;
  }
  std::string drop_name() const {
    return program.at("BBS Drop File Type") == "GAP DOOR.SYS" ? "DOOR.SYS" : "DOOR32.SYS";
  }
  void write_drop_file(int socket_handle) const {
    std::string bytes;
    if (drop_name() == "DOOR.SYS") {
      for (const std::string& l : door_sys_lines()) bytes += l + "\r\n";
    } else {
      bytes = "2\r\n" + std::to_string(socket_handle) +
              "\r\n38400\r\nThe Lantern Hall BBS\r\n2\r\nNEW CALLER\r\nNEW CALLER\r\n10\r\n60\r\n"
              "1\r\n1\r\n";
    }
    spit(node_dir / drop_name(), bytes);
  }
  // %f the drop file, %n the node directory (with its slash); the program
  // is the door itself.
  std::vector<std::string> args() const {
    std::string line = program.at("Command Line");
    line = replace_all(line, "%f", (node_dir / drop_name()).string());
    line = replace_all(line, "%n", node_dir.string() + "/");
    std::vector<std::string> words = split_blanks(line);
    EXPECT_EQ(words.front(), "/usr/bin/kestro");
    words.erase(words.begin());
    return words;
  }
  // With Modify User Data Yes the board takes line 15 and line 25 of
  // DOOR.SYS back into the user's record; without, nothing.
  std::pair<std::string, std::string> read_back() const {
    if (program.count("Modify User Data") == 0 || program.at("Modify User Data") != "Yes" ||
        drop_name() != "DOOR.SYS")
      return {"10", "12-31-99"};
    std::vector<std::string> lines;
    std::istringstream in(slurp(node_dir / "DOOR.SYS"));
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
    return {lines.at(14), lines.at(24)};
  }
};

class SynchronetRecipes : public BoardRecipes {
 public:
  SynchronetNode node_for(const char* heading) {
    SynchronetNode node;
    node.program = scfg_fields(block_after(text, kSynchronetStdio));
    if (std::string(heading) != kSynchronetStdio)
      for (const auto& [k, v] : scfg_fields(block_after(text, heading))) node.program[k] = v;
    node.node_dir = dir / "node1";
    fs::create_directories(node.node_dir);
    EXPECT_EQ(node.program["Start-up Directory"], "/srv/kestro");  // the test's directory
    EXPECT_EQ(node.program["Native Executable"], "Yes");
    EXPECT_EQ(node.program["Place Drop File In"], "Node Directory");
    return node;
  }
};

TEST_F(SynchronetRecipes, StdioWithDoorSysVerifiesAndTheBoardReadsTheUpgradeBack) {
  SynchronetNode node = node_for(kSynchronetStdio);
  signals.steps = {{0, SIGHUP}, {5000, SIGTERM}};
  signals.kill_at = 10000;
  ASSERT_EQ(node.program["I/O Method"], "Standard");
  ASSERT_EQ(node.program["Modify User Data"], "Yes");
  write_config();
  node.write_drop_file(-1);
  start_modem({{15, "secret\r"}});
  EnvGuard line_env("KESTRO_DIALOUT", dialout.c_str());
  EnvGuard command_env("KESTRO_UPGRADE_COMMAND", nullptr);

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Caller caller(master, false, answers_to_the_callback("\r", false));
  settle_on(caller);
  const int code = run_on_pty(slave, node.args());
  wait_ended(caller);
  caller.stop();
  ::close(master);
  ASSERT_EQ(code, 60) << caller.text() << log_text();
  EXPECT_EQ(caller.answered(), 10u);
  EXPECT_NE(caller.text().find(" Calling you back on your phone now .."), std::string::npos);
  // The upgrade reached the board: the level and the expiration it reads.
  EXPECT_EQ(node.read_back(), std::make_pair(std::string("50"), std::string("03-02-93")));
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
  // He stayed, as he was told: the board, which would end the door 10 s
  // after he left, never had to. Nothing told him he might hang up.
  const std::string seen = caller.text();
  EXPECT_NE(seen.find("Stay connected here until your phone rings"), std::string::npos) << seen;
  for (const char* leave : {"hang up", "Hang up", "Hang Up"})
    EXPECT_EQ(seen.find(leave), std::string::npos) << leave;
  EXPECT_EQ(signals.sent, 0u);
  EXPECT_FALSE(signals.killed);
}

TEST_F(SynchronetRecipes, WithoutModifyUserDataTheBoardKeepsTheOldLevel) {
  // The same door, the write-back done; the board that does not read it
  // back leaves the caller as he was, as the README warns.
  SynchronetNode node = node_for(kSynchronetStdio);
  node.program["Modify User Data"] = "No";
  write_config();
  node.write_drop_file(-1);
  start_modem({{15, "secret\r"}});
  EnvGuard line_env("KESTRO_DIALOUT", dialout.c_str());
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Caller caller(master, false, answers_to_the_callback("\r", false));
  settle_on(caller);
  const int code = run_on_pty(slave, node.args());
  wait_ended(caller);
  caller.stop();
  ::close(master);
  ASSERT_EQ(code, 60) << log_text();
  EXPECT_EQ(node.read_back().first, "10");
}

TEST_F(SynchronetRecipes, Door32SysOnTheSocketVerifiesWithTheUpgradeCommand) {
  SynchronetNode node = node_for(kSynchronetSocket);
  ASSERT_EQ(node.program["I/O Method"], "Socket");
  ASSERT_EQ(node.drop_name(), "DOOR32.SYS");
  write_config();
  // Synchronet's own script for the upgrade: here one that notes its argv.
  spit(dir / "upgrade.sh", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/UPGRADED\"\n");
  fs::permissions(dir / "upgrade.sh", fs::perms::owner_all);
  const std::string command = "/bin/sh " + (dir / "upgrade.sh").string();
  TcpPair pair;
  node.write_drop_file(dup(pair.door));
  Caller* caller_ptr = nullptr;
  start_modem({{15, "(the code)"}},
              [&caller_ptr](const std::string&) { return code_shown(caller_ptr->text()) + "\r"; });
  EnvGuard line_env("KESTRO_DIALOUT", dialout.c_str());
  EnvGuard command_env("KESTRO_UPGRADE_COMMAND", command.c_str());
  Caller caller(pair.client, true, answers_to_the_callback(std::string("\r\0", 2), true));
  caller_ptr = &caller;
  caller.answer_position_requests(Caller::Terminal::utf8);  // UTF8=AUTO asks
  settle_on(caller);
  const int code = run_door(node.args());
  wait_ended(caller);
  caller.stop();
  ASSERT_EQ(code, 60) << caller.text() << log_text();
  // His terminal said UTF-8: the boxes came as UTF-8.
  EXPECT_NE(caller.text().find("\u250c\u2500\u2500"), std::string::npos);
  EXPECT_EQ(slurp(dir / "UPGRADED"), "2 NEW CALLER 50 930302\n");
}

// ---- ENiGMA½ ------------------------------------------------------------------

// The abracadabra block as ENiGMA reads it (the forms the recipe uses:
// `key: value`, `args: [ "..." ]`, an `env: { }` map).
struct EnigmaDoor {
  std::map<std::string, std::string> config;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;

  static EnigmaDoor parse(const std::vector<std::string>& block) {
    EnigmaDoor d;
    bool in_env = false;
    for (std::string l : block) {
      l = l.substr(std::min(l.find_first_not_of(' '), l.size()));
      if (in_env) {
        if (l == "}") {
          in_env = false;
          continue;
        }
        const size_t colon = l.find(": ");
        d.env[l.substr(0, colon)] = l.substr(colon + 2);
        continue;
      }
      if (l == "env: {") {
        in_env = true;
        continue;
      }
      if (l.rfind("args: [", 0) == 0) {
        for (size_t q = l.find('"'); q != std::string::npos; q = l.find('"', q + 1)) {
          const size_t end = l.find('"', q + 1);
          d.args.push_back(l.substr(q + 1, end - q - 1));
          q = end;
        }
        continue;
      }
      const size_t colon = l.find(": ");
      if (colon != std::string::npos) {
        std::string v = l.substr(colon + 2);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        d.config[l.substr(0, colon)] = v;
      }
    }
    return d;
  }
};

class EnigmaRecipe : public BoardRecipes {
 public:
  void SetUp() override {
    BoardRecipes::SetUp();
    if (HasFatalFailure()) return;
    door = EnigmaDoor::parse(block_after(text, kEnigma));
    // The node's configuration, with the README's kstsetup line.
    const std::vector<std::string> set = split_blanks(block_after(text, kEnigmaLevels).at(0));
    ASSERT_GE(set.size(), 3u);
    EXPECT_EQ(set[0], "kstsetup");
    EXPECT_EQ(set[1], "--set");
    for (size_t i = 2; i + 1 < set.size(); ++i) {
      if (set[i].rfind("access_level=", 0) == 0) cfg.access_level = std::stoi(set[i].substr(13));
    }
    EXPECT_EQ(set.back(), "KESTRO.DAT");
    write_config();
    // oputil.js: keeps each user's groups in groups.txt, and its environment.
    fs::create_directories(dir / "enigma");
    spit(dir / "enigma" / "oputil.js",
         "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "env > \"$d/oputil.env\"\n"
         "pwd > \"$d/oputil.cwd\"\n"
         "[ \"$1 $2\" = \"user group\" ] || exit 1\n"
         "case $4 in +*) echo \"$3 ${4#+}\" >> \"$d/groups.txt\";; *) exit 1;; esac\n");
    fs::permissions(dir / "enigma" / "oputil.js", fs::perms::owner_all);
    drop_dir = dir / "drop" / "node1";
    fs::create_directories(drop_dir);
  }

  // ENiGMA's DOOR32.SYS for its user 2 (group users: level 30).
  void write_drop_file() {
    spit(drop_dir / "door32.sys",
         "2\r\n-1\r\n115200\r\nThe Lantern Hall BBS\r\n2\r\nNew Caller\r\nnewcaller\r\n30\r\n546\r\n"
         "1\r\n1\r\n");
  }

  // The recipe's paths, as the test has them.
  std::string local(std::string v) const {
    v = replace_all(v, "/srv/kestro", dir.string());
    v = replace_all(v, "/dev/ttyUSB0", dialout);
    v = replace_all(v, "/usr/share/kestro/sample", (source_dir() / "sample").string());
    v = replace_all(v, "/home/enigma/enigma-bbs", (dir / "enigma").string());
    return v;
  }

  // The menu's acs for user 2: "!GM[group]" passes while he is not in it.
  bool acs_lets_him_in() const {
    const std::string acs = door.config.at("acs");
    EXPECT_EQ(acs.rfind("!GM[", 0), 0u) << acs;
    const std::string group = acs.substr(4, acs.size() - 5);
    std::istringstream in(slurp(dir / "enigma" / "groups.txt"));
    for (std::string l; std::getline(in, l);)
      if (l == "2 " + group) return false;
    return true;
  }

  // Runs the door as abracadabra does: args formatted, the env: map as the
  // whole environment, a pty on stdio; the drop file removed afterwards.
  int run_abracadabra(int slave) {
    std::vector<std::string> args;
    for (const std::string& a : door.args)
      args.push_back(local(replace_all(a, "{dropFilePath}", (drop_dir / "door32.sys").string())));
    std::vector<std::string> saved;
    for (char** e = environ; *e; ++e) saved.emplace_back(*e);
    clearenv();
    for (const auto& [k, v] : door.env) setenv(k.c_str(), local(v).c_str(), 1);
    home_seen = std::getenv("HOME") != nullptr;
    const int code = run_on_pty(slave, args);
    clearenv();
    for (const std::string& e : saved) {
      const size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    fs::remove(drop_dir / "door32.sys");
    return code;
  }

  EnigmaDoor door;
  fs::path drop_dir;
  bool home_seen = true;
};

TEST_F(EnigmaRecipe, Door32SysOnStdioVerifiesAndTheGroupKeepsHimOut) {
  EXPECT_EQ(door.config["module"], "abracadabra");
  EXPECT_EQ(door.config["dropFileType"], "DOOR32");
  EXPECT_EQ(door.config["io"], "stdio");
  EXPECT_EQ(door.config["cmd"], "/usr/bin/kestro");
  EXPECT_EQ(local(door.config["cwd"]), dir.string());  // where the test runs
  EXPECT_EQ(cfg.access_level, 30);
  write_drop_file();
  ASSERT_TRUE(acs_lets_him_in());

  Caller* caller_ptr = nullptr;
  start_modem({{15, "(the code)"}},
              [&caller_ptr](const std::string&) { return code_shown(caller_ptr->text()) + "\r"; });
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Caller caller(master, false, answers_to_the_callback("\r", true));
  caller_ptr = &caller;
  settle_on(caller);
  const int code = run_abracadabra(slave);
  wait_ended(caller);
  caller.stop();
  ::close(master);
  ASSERT_EQ(code, 60) << caller.text() << log_text();
  EXPECT_FALSE(home_seen);

  // The one-time code, not a password: the callee typed what the caller saw.
  EXPECT_EQ(code_shown(caller.text()).size(), 6u);
  EXPECT_EQ(log_count("        Upgrade command: exit status 0"), 1u) << log_text();
  // oputil put him into the group, from its own directory, with the PATH of
  // env: and nothing else of the board's.
  EXPECT_EQ(slurp(dir / "enigma" / "groups.txt"), "2 verified\n");
  EXPECT_EQ(slurp(dir / "enigma" / "oputil.cwd"), (dir / "enigma").string() + "\n");
  const std::string oputil_env = slurp(dir / "enigma" / "oputil.env");
  EXPECT_NE(oputil_env.find("PATH=" + door.env["PATH"] + "\n"), std::string::npos) << oputil_env;
  EXPECT_EQ(oputil_env.find("HOME="), std::string::npos) << oputil_env;
  // encoding: cp437: the door's bytes are CP437 (the box's corner and line),
  // which ENiGMA turns into what his terminal wants; nothing of UTF-8.
  EXPECT_NE(caller.raw().find("\xDA\xC4\xC4"), std::string::npos);
  EXPECT_EQ(caller.raw().find("\xE2\x94"), std::string::npos);
  // The menu now keeps him out, and the board removed its drop file.
  EXPECT_FALSE(acs_lets_him_in());
  EXPECT_FALSE(fs::exists(drop_dir / "door32.sys"));
}

// He was told to stay, but hangs up once the callback is announced: ENiGMA
// kills the door's pty (SIGHUP, then SIGTERM). His first line is no longer
// needed: the door calls him back and verifies him all the same.
TEST_F(EnigmaRecipe, ACallerWhoHangsUpAfterTheAnnouncementIsCalledBackAndVerified) {
  signals.steps = {{0, SIGHUP}, {1000, SIGTERM}};
  write_drop_file();
  Caller* caller_ptr = nullptr;
  std::string code;  // what he wrote down before he left
  start_modem({{15, "(the code)"}}, [&](const std::string&) {
    if (code.empty()) code = code_shown(caller_ptr->text());
    return code + "\r";
  });
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Caller caller(master, false, answers_to_the_callback("\r", true));
  caller_ptr = &caller;
  caller.hang_up_after("to connect to the BBS & Kestro.");
  settle_on(caller);
  const int code_exit = run_abracadabra(slave);
  caller.stop();
  EXPECT_TRUE(caller.hung_up());
  EXPECT_EQ(signals.sent, 2u) << "the board's signals came while the door ran";
  ASSERT_EQ(code_exit, 60) << caller.text() << log_text();
  EXPECT_NE(caller.text().find("Stay connected here until your phone rings"), std::string::npos);
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u) << log_text();
  EXPECT_EQ(slurp(dir / "enigma" / "groups.txt"), "2 verified\n");
  EXPECT_FALSE(acs_lets_him_in());
}

// ---- The same recipes in the manual page and --help ------------------------------

// The manual page's text with its escapes undone, as man shows it.
std::string man_text() {
  std::string man = slurp(source_dir() / "man" / "kestro.1");
  man = replace_all(man, "\\-", "-");
  man = replace_all(man, "\\e", "\\");
  man = replace_all(man, "\\(12", "½");
  return man;
}

std::string help_text() {
  std::string out;
  FILE* p = ::popen(KESTRO_DOOR_PROGRAM " --help", "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(BoardRecipesShown, TheManualPageAndHelpShowTheReadmesRecipes) {
  const std::string text = readme();
  const std::string man = man_text();
  const std::string help = help_text();
  ASSERT_FALSE(help.empty());
  for (const char* heading : {kSynchronetStdio, kSynchronetSocket, kEnigma, kEnigmaLevels,
                              kMystic}) {
    SCOPED_TRACE(heading);
    const std::vector<std::string> block = block_after(text, heading);
    ASSERT_FALSE(block.empty());
    // The manual page has every line of every recipe.
    for (const std::string& line : block) EXPECT_NE(man.find(line), std::string::npos) << line;
  }
  // --help has each recipe's command line.
  const std::vector<std::string> command_lines = {
      scfg_fields(block_after(text, kSynchronetStdio))["Command Line"],
      scfg_fields(block_after(text, kSynchronetSocket))["Command Line"],
      block_after(text, kEnigmaLevels).at(0),
      block_after(text, kMystic).at(0),
  };
  for (const std::string& l : command_lines) EXPECT_NE(help.find(l), std::string::npos) << l;
  for (const std::string& l : block_after(text, kEnigma)) {
    if (l.find("args:") != std::string::npos || l.find("dropFileType") != std::string::npos ||
        l.find("KESTRO_UPGRADE_COMMAND") != std::string::npos) {
      EXPECT_NE(help.find(l.substr(l.find_first_not_of(' '))), std::string::npos) << l;
    }
  }
  // Mystic is marked as not tried in all three.
  EXPECT_NE(text.find("**Mystic, DOOR32.SYS.** Not tried"), std::string::npos);
  EXPECT_NE(man.find("Not tried"), std::string::npos);
  EXPECT_NE(help.find("not tried"), std::string::npos);
}

}  // namespace
}  // namespace kestro
