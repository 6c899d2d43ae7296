// KSTSETUP driven by key scripts on a memory console: the bytes each script
// saves, the save that fails, the command line and the text forms.
#include "setup/kstsetup.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <sstream>

#include "setup/config_text.h"
#include "formats/door_config.h"
#include "platform/version.h"
#include "sample/sample_board.h"
#include "setup/test_support.h"

namespace kestro {
namespace {

using setup_testing::read_bytes;
using setup_testing::ScriptConsole;
using setup_testing::TempDir;
using setup_testing::write_bytes;

std::string bytes_of(const DoorConfig& c) {
  const auto b = encode_door_config(c);
  return std::string(b.begin(), b.end());
}

// Manual time, with a look at the world each time the program sleeps.
class WatchedClock final : public Clock {
 public:
  explicit WatchedClock(const DateTime& start) : manual_(start) {}
  DateTime local_now() const override { return manual_.local_now(); }
  int64_t monotonic_ms() const override { return manual_.monotonic_ms(); }
  void sleep_ms(int64_t ms) override {
    manual_.advance_ms(ms);
    if (on_sleep) on_sleep();
  }
  std::function<void()> on_sleep;

 private:
  ManualClock manual_;
};

class SetupTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args, std::string_view script = "") {
    console_.push(script);
    SetupEnv env(clock_, out_, err_, [this]() -> Console& {
      console_made_ = true;
      return console_;
    });
    env.keyboard = keyboard_;
    env.out_is_terminal = out_is_terminal_;
    env.terminal = terminal_;
    env.save_faults = faults_;
    env.break_requested = [this] { return break_; };
    const int code = kstsetup_main(args, env);
    closing_ = env.closing;
    return code;
  }
  std::string file(const std::string& name = "KESTRO.DAT") const { return dir_.file(name); }
  std::vector<std::string> dir_entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  WatchedClock clock_{DateTime{1992, 3, 2, 7, 0, 0, 0, 1}};
  ScriptConsole console_{clock_};
  std::ostringstream out_, err_;
  bool console_made_ = false;
  bool keyboard_ = false;
  bool out_is_terminal_ = false;
  std::optional<TerminalSize> terminal_;
  WriteFaults faults_;
  std::vector<std::string> closing_;
  bool break_ = false;  // Ctrl-Break (a signal) has come
};

// ---- What a script saves ----------------------------------------------------------

struct EditCase {
  const char* name;
  const char* script;
  void (*change)(DoorConfig&);
};

void all_day(DoorConfig& c) {
  for (auto& day : c.ld_time_table) day = {LdPeriod{0, 2359}, LdPeriod{}, LdPeriod{}};
}

const EditCase kEdits[] = {
    {"defaults from a missing file", "d", [](DoorConfig&) {}},
    {"printable keeps its case", "aNew Name 2!\n{Esc}d",
     [](DoorConfig& c) { c.bbs_name = "New Name 2!"; }},
    {"printable typed is at most 24", "axxxxxxxxxxyyyyyyyyyyzzzzzzzzz\n{Esc}d",
     [](DoorConfig& c) { c.bbs_name = "xxxxxxxxxxyyyyyyyyyyzzzz"; }},
    {"digit", "a{Down}{Down}2\n{Esc}d", [](DoorConfig& c) { c.duplicate_policy = 2; }},
    {"digits take three", "a{Down}{Down}{Down}7274\n{Esc}d",
     [](DoorConfig& c) { c.local_area_code = "727"; }},
    {"a letter on a digits field leaves it empty", "a{Down}{Down}{Down}q\n{Esc}d",
     [](DoorConfig& c) { c.local_area_code = ""; }},
    {"file-name character, upper-cased", "a{Down}{Down}{Down}{Down}p\n{Esc}d",
     [](DoorConfig& c) { c.comment2_mode = 'P'; }},
    {"callers log path: '/' taken, '*' refused, upper-cased", "a{Down}c:/bbs/*caller1\n{Esc}d",
     [](DoorConfig& c) { c.callers_log_path = "C:/BBS/CALLER1"; }},
    {"Y/N upper-cased", "a{Down}{Down}{Down}{Down}{Down}{Down}{Down}y\n{Esc}d",
     [](DoorConfig& c) { c.disconnect_on_success = 'Y'; }},
    {"a rejected x leaves the switch empty", "a{Down}{Down}{Down}{Down}{Down}x\n{Esc}d",
     [](DoorConfig& c) { c.show_matches = '\0'; }},
    {"dial command upper-cased", "batx4q0dt9,\n{Esc}d",
     [](DoorConfig& c) { c.dial_command = "ATX4Q0DT9,"; }},
    {"Up from the first field is the last", "b{Up}y\n{Esc}d",
     [](DoorConfig& c) { c.force_off_hook = 'Y'; }},
    {"PgDn three times is the first form again", "a{PgDn}{PgDn}{PgDn}Cycled\n{Esc}d",
     [](DoorConfig& c) { c.bbs_name = "Cycled"; }},
    {"PgDn from General Setup is Modem Setup", "a{PgDn}{Down}y\n{Esc}d",
     [](DoorConfig& c) { c.reset_before_dial = 'Y'; }},
    {"PgUp from General Setup is the last form", "a{PgUp}{Down}n\n{Esc}d",
     [](DoorConfig& c) { c.adjust_expiration = 'N'; }},
    {"edits survive other forms and the menu",
     "c{Down}{Down}{Down}{Down}60\n{PgDn}{Down}{Down}1\n{Esc}b{Down}{Down}9\n{F10}d",
     [](DoorConfig& c) {
       c.upgrade_level = 60;
       c.duplicate_policy = 1;
       c.line_clear_seconds = 9;
     }},
    {"Right passes blanks that stay in the text", "a{Down}{Down}{Down}{F2}{Right}{Right}{BS}5\n{Esc}d",
     [](DoorConfig& c) { c.local_area_code = " 5"; }},
    {"a key without a character opens the edit and starts it",
     "a{Down}{Down}{Down}{F2}{Up}{Right}5\n{Esc}d",
     [](DoorConfig& c) { c.local_area_code = "5"; }},
    {"the first field starts only with a printable character", "a{F2}{Up}{Right}Zed\n{Esc}d",
     [](DoorConfig& c) { c.bbs_name = " Zed"; }},
    {"Enter on an opened field empties it", "c{Down}{Down}{Down}{Down}{F2}\n{Esc}d",
     [](DoorConfig& c) { c.upgrade_level = 0; }},
    {"a new configuration's time table", "c{F9}{Esc}{Esc}d", all_day},
    {"time table cells",
     "c{F9}2400\n{Left}{Left}{Left}2359\n1\n1\n3\n{PgUp}{Up}{Right}5\n7\n{Esc}{Esc}d",
     [](DoorConfig& c) {
       all_day(c);
       c.ld_time_table[0] = {LdPeriod{7, 1}, LdPeriod{1, 3}, LdPeriod{0, 0}};
       c.ld_time_table[6][2] = {0, 5};
     }},
    {"time table: 1260 refused, blanks and Del", "c{F9}1260\n{Left}{Del}\n{Down}93{Right}{Right}0\n{F10}{Esc}d",
     [](DoorConfig& c) {
       all_day(c);
       c.ld_time_table[0][0].start = 120;  // "12 0": the blank removed, a zero in front
       c.ld_time_table[0][1].end = 930;    // "93 0"
     }},
    {"the second opening shows what was left", "c{F9}{Right}5\n{Esc}{F9}{Esc}{Esc}d",
     [](DoorConfig& c) {
       all_day(c);
       c.ld_time_table[0][0].end = 5;
     }},
    {"F9 does nothing while the first field is N", "cn\n\n{F9}{Esc}d",
     [](DoorConfig& c) { c.allow_long_distance = 'N'; }},
    {"F9 does nothing while the first field is empty", "c{F2}\n{F9}{Esc}d",
     [](DoorConfig& c) { c.allow_long_distance = '\0'; }},
    {"menu bar: Up from the first entry is the last", "{Up}{Up}\n", [](DoorConfig&) {}},
    {"ESC warning, then the menu anew", "{Esc}x{End}{Up}\n", [](DoorConfig&) {}},
};

TEST_F(SetupTest, EachScriptSavesItsBytes) {
  for (const EditCase& e : kEdits) {
    SCOPED_TRACE(e.name);
    std::filesystem::remove(file());
    console_.~ScriptConsole();
    new (&console_) ScriptConsole(clock_);
    EXPECT_EQ(run({file()}, e.script), 10) << err_.str();
    DoorConfig want = default_door_config();
    e.change(want);
    EXPECT_EQ(read_bytes(file()), bytes_of(want));
  }
}


// A file as another program may leave it: bytes after the texts' NULs, a
// switch's second byte, a lower-case switch, a negative number, a table.
std::string odd_file() {
  DoorConfig c = default_door_config();
  c.ld_time_table[2][1] = {800, 1700};
  c.toll_prefix_mode = -1;
  c.show_matches = 'y';
  std::string b = bytes_of(c);
  b.replace(21, 4, "JUNK");
  b[47] = 'Q';
  b.replace(90, 3, "OLD");
  return b;
}

TEST_F(SetupTest, ExitWithoutSavingLeavesTheFileAsItWas) {
  write_bytes(file(), odd_file());
  EXPECT_EQ(run({file()}, "aXYZ\n{Esc}c{F9}1\n{Esc}{Esc}e"), 10);
  EXPECT_EQ(read_bytes(file()), odd_file());
  EXPECT_TRUE(closing_.empty());
}

TEST_F(SetupTest, SavingWithoutEditsWritesTheFileBackAsLoadedKeepingItsMode) {
  write_bytes(file(), odd_file());
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  // The time table opened and left as it was changes nothing either.
  EXPECT_EQ(run({file()}, "c{F9}{Esc}{Esc}d"), 10);
  EXPECT_EQ(read_bytes(file()), odd_file());
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed over the old
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
}

TEST_F(SetupTest, ShortFileIsPaddedWithZerosAndSavedWhole) {
  const std::string full = odd_file();
  write_bytes(file(), full.substr(0, 50));
  EXPECT_EQ(run({file()}, "d"), 10);
  EXPECT_EQ(read_bytes(file()), full.substr(0, 50) + std::string(184, '\0'));
}

TEST_F(SetupTest, UnreadableFileStopsBeforeTheScreen) {
  std::filesystem::create_directory(file());  // a directory cannot be read as the file
  EXPECT_EQ(run({file()}, "d"), 1);
  EXPECT_NE(err_.str().find("cannot read"), std::string::npos) << err_.str();
  EXPECT_FALSE(console_made_);
  // A FIFO in the file's place: the same, at once (no wait for a writer).
  std::filesystem::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
  err_.str("");
  EXPECT_EQ(run({file()}, "d"), 1);
  EXPECT_NE(err_.str().find("cannot read"), std::string::npos) << err_.str();
}

TEST_F(SetupTest, AFifoInTheFilesPlaceIsRefusedNotWaitedOnOrReplaced) {
  // A FIFO with a writer holding it open and the bytes of a whole record in
  // it: an open that waits for a writer, or a read that waits for data,
  // would both go through here (and hang with no writer at all).
  ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
  const int fd = ::open(file().c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string record = odd_file();
  ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  const std::vector<std::string> forms[] = {
      {file()}, {"--print", file()}, {"--set", "bbs_name=X", file()}};
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0]);
    err_.str("");
    EXPECT_EQ(run(args, "d"), 1);
    EXPECT_NE(err_.str().find("not a regular file"), std::string::npos) << err_.str();
    struct stat st {};
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  EXPECT_FALSE(console_made_);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
  ::close(fd);
}

TEST_F(SetupTest, ATerminalTheScreenCannotBeDrawnOnIsRefused) {
  // Standard output is a terminal, but no screen could be made on it (an
  // unknown TERM, TERM=dumb): the editor does not run unseen.
  write_bytes(file(), odd_file());
  out_is_terminal_ = true;
  EXPECT_EQ(run({file()}, "aChanged\n{Esc}d"), 1);
  EXPECT_NE(err_.str().find("cannot show the editor's screen"), std::string::npos) << err_.str();
  EXPECT_EQ(read_bytes(file()), odd_file());
}

// ---- A save that fails ----------------------------------------------------------------

TEST_F(SetupTest, FailedSaveShowsTheErrorWindowAndLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string target;
    WriteFaults faults;
    bool writing_window;  // the new file could be made
  };
  WriteFaults write_fails, sync_fails, rename_fails;
  write_fails.fail_write_at = 1;
  sync_fails.fail_sync = true;
  rename_fails.fail_rename = true;
  const Case cases[] = {
      {"directory missing", dir_.file("NODIR/KESTRO.DAT"), {}, false},
      {"write fails", file(), write_fails, true},
      {"sync fails", file(), sync_fails, true},
      {"rename fails", file(), rename_fails, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.~ScriptConsole();
    new (&console_) ScriptConsole(clock_);
    write_bytes(file(), odd_file());
    faults_ = c.faults;
    const int64_t start = clock_.monotonic_ms();
    EXPECT_EQ(run({c.target}, "aChanged\n{Esc}d"), 10);
    EXPECT_EQ(read_bytes(file()), odd_file());
    EXPECT_TRUE(console_.showed("ERROR - Unable to write file"));
    EXPECT_EQ(console_.showed("Writing Configuration File"), c.writing_window);
    EXPECT_GE(console_.bells(), 1u);
    EXPECT_GE(clock_.monotonic_ms() - start, c.writing_window ? 7000 : 5000);
    ASSERT_EQ(closing_.size(), 1u);
    EXPECT_NE(closing_[0].find("was not saved"), std::string::npos) << closing_[0];
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});  // no new file left
  }
}

TEST_F(SetupTest, TheWritingWindowLeavesNothingBehindForAKillOrAStop) {
  // While "Writing Configuration File" is up (two seconds) a kill -9 or a
  // power cut leaves whatever is in the directory then: only the old file.
  // Ctrl-Break (SIGTERM at a shutdown, SIGHUP) then ends the editor without
  // saving, as everywhere before the file is written, and says so.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped in the window" : "left to finish");
    console_.~ScriptConsole();
    new (&console_) ScriptConsole(clock_);
    write_bytes(file(), odd_file());
    break_ = false;
    std::vector<std::vector<std::string>> seen;
    clock_.on_sleep = [&] {
      if (console_.screen().row_text(16).find("Writing Configuration File") == std::string::npos)
        return;
      seen.push_back(dir_entries());
      if (stop) break_ = true;
    };
    const int code = run({file()}, "aChanged\n{Esc}d");
    clock_.on_sleep = nullptr;
    ASSERT_FALSE(seen.empty());
    for (const auto& entries : seen) EXPECT_EQ(entries, std::vector<std::string>{"KESTRO.DAT"});
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
    if (stop) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(read_bytes(file()), odd_file());
      EXPECT_EQ(seen.size(), 1u);  // obeyed at once, not after the two seconds
      ASSERT_EQ(closing_.size(), 1u);
      EXPECT_NE(closing_[0].find("was not changed"), std::string::npos) << closing_[0];
    } else {
      EXPECT_EQ(code, 10);
      EXPECT_EQ(read_bytes(file()).substr(0, 7), "Changed");
    }
  }
}

TEST_F(SetupTest, ASaveRemovesTheNewFileOfASaveKilledLongAgo) {
  // A save killed between making its new file and the rename leaves it; the
  // next save removes it, but not one a save running now may own.
  write_bytes(file(), odd_file());
  const std::string old_work = file() + ".kestro-tmp.A1b2C3";
  const std::string new_work = file() + ".kestro-tmp.D4e5F6";
  write_bytes(old_work, "half");
  write_bytes(new_work, "half");
  struct timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_work.c_str(), times, 0), 0);
  EXPECT_EQ(run({file()}, "d"), 10);
  EXPECT_EQ(read_bytes(file()), odd_file());
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"KESTRO.DAT", "KESTRO.DAT.kestro-tmp.D4e5F6"}));
}

TEST_F(SetupTest, SaveIntoADirectoryOrAFileThatCannotBeWritten) {
  // Root writes into any directory and any file: the editor then runs as
  // "nobody" (65534) in a child, as a sysop's own account would be refused.
  struct Case {
    const char* name;
    mode_t dir_mode, file_mode;
  };
  const Case cases[] = {
      // (A directory that cannot be written with a file that can is saved in
      // place: SaveInPlaceWhereTheDirectoryCannotTakeANewFile.)
      {"a directory and a file that cannot be written", 0555, 0444},
      {"a read-only file in a directory that can", 0777, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
    std::filesystem::remove(file());
    write_bytes(file(), odd_file());
    ASSERT_EQ(::chmod(file().c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.dir_mode), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                               ::setresgid(65534, 65534, 65534) != 0 ||
                               ::setresuid(65534, 65534, 65534) != 0))
        ::_exit(100);
      if (::geteuid() == 0) ::_exit(101);
      const int code = run({file()}, "aChanged\n{Esc}d");
      const char got[2] = {static_cast<char>(code),
                           console_.showed("ERROR - Unable to write file") ? 'E' : '-'};
      ::_exit(::write(report[1], got, 2) == 2 ? 0 : 102);
    }
    ::close(report[1]);
    char got[2] = {0, 0};
    const ssize_t n = ::read(report[0], got, 2);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_EQ(n, 2);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], 'E');
    EXPECT_EQ(read_bytes(file()), odd_file());
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());  // still the owner's file
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
  }
}

// Runs `body` in a child as "nobody" (65534) when this is root, as a sysop's
// own account would be refused where root is not; returns the bytes the
// child reported.
std::string as_nobody(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child < 0) return "fork";
  if (child == 0) {
    ::close(report[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(100);
    const std::string got = body();
    ::_exit(::write(report[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0
                                                                                            : 102);
  }
  ::close(report[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child status " + std::to_string(status);
  return got;
}

TEST_F(SetupTest, SaveInPlaceWhereTheDirectoryCannotTakeANewFile) {
  // The sysop may write KESTRO.DAT but not the BBS's directory it is in:
  // the editor and --set write the record into the file itself.
  struct stat before {};
  std::string saved = [] {
    DoorConfig c = decode_door_config(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(odd_file().data()), kDoorConfigSize));
    c.bbs_name = "Changed";
    return bytes_of(c);
  }();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{file()}, {"--set", "bbs_name=Changed", file()}}) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
    std::filesystem::remove(file());
    write_bytes(file(), odd_file() + "extra bytes past the record");
    // The file is the sysop's (nobody's, when the test runs as root).
    const uid_t sysop = ::geteuid() == 0 ? 65534 : ::geteuid();
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    const std::string got = as_nobody([&] {
      const int code = run(args, args.size() == 1 ? "aChanged\n{Esc}d" : "");
      return std::to_string(code) + (console_.showed("ERROR - Unable to write file") ? " E" : "") +
             err_.str();
    });
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
    EXPECT_EQ(got, args.size() == 1 ? "10" : "0");
    EXPECT_EQ(read_bytes(file()), saved);  // the record, cut to its 234 bytes
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, sysop);
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
  }
}

TEST_F(SetupTest, SaveThroughAHardLinkKeepsTheLink) {
  write_bytes(file(), odd_file());
  ASSERT_EQ(::link(file().c_str(), file("NODE1.DAT").c_str()), 0);
  EXPECT_EQ(run({file("NODE1.DAT")}, "aChanged\n{Esc}d"), 10);
  EXPECT_EQ(run({"--set", "upgrade_level=60", file()}), 0) << err_.str();
  DoorConfig want = decode_door_config(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(odd_file().data()), kDoorConfigSize));
  want.bbs_name = "Changed";
  want.upgrade_level = 60;
  EXPECT_EQ(read_bytes(file()), bytes_of(want));
  EXPECT_EQ(read_bytes(file("NODE1.DAT")), bytes_of(want));
  struct stat a {}, b {};
  ASSERT_EQ(::stat(file().c_str(), &a), 0);
  ASSERT_EQ(::stat(file("NODE1.DAT").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  // A failed write in place says so, and the file keeps its link.
  faults_.fail_write_at = 1;
  err_.str("");
  EXPECT_EQ(run({"--set", "upgrade_level=70", file()}), 1);
  EXPECT_NE(err_.str().find("was not saved"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("the old file is as it was"), std::string::npos) << err_.str();
  EXPECT_EQ(read_bytes(file("NODE1.DAT")), bytes_of(want));
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"KESTRO.DAT", "NODE1.DAT"}));
}

// ---- Command line -----------------------------------------------------------------------

TEST_F(SetupTest, NoArgumentsShowTheUsageScreen) {
  EXPECT_EQ(run({}), 0);
  std::string want;
  for (const char* line : kSetupUsage) want += std::string(line) + "\n\r";  // LF CR
  EXPECT_EQ(out_.str(), want);
  EXPECT_FALSE(console_made_);
}

TEST_F(SetupTest, HelpVersionAndBadOptionsTouchNothing) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out_.str(), std::string("kstsetup ") + kVersion + "\n");
  out_.str("");
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out_.str().find("-C, -B      kept for old batch files"), std::string::npos);
  EXPECT_NE(out_.str().find("--set"), std::string::npos);
  const std::vector<std::string> bad[] = {
      {"--nosuch", file()}, {"--help", file()}, {"--print"}, {"--set", file()},
      {std::string(300, 'A')}, {"-M", std::string(300, 'A')}, {"--print", std::string(300, 'A')}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1].substr(0, 20) : ""));
    err_.str("");
    EXPECT_EQ(run(args), 2);
    EXPECT_FALSE(err_.str().empty());
  }
  EXPECT_FALSE(console_made_);
  EXPECT_TRUE(dir_entries().empty());
}

TEST_F(SetupTest, TheFileIsTheSecondArgumentOfTwo) {
  // The switch second is taken as the file name, as it always was.
  EXPECT_EQ(run({file("A.DAT"), file("-M")}, "d"), 10);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"-M"});
}

TEST_F(SetupTest, TooSmallATerminalIsRefusedBeforeAnythingElse) {
  for (TerminalSize size : {TerminalSize{24, 80}, TerminalSize{25, 79}}) {
    terminal_ = size;
    err_.str("");
    EXPECT_EQ(run({file()}, "d"), 1);
    EXPECT_NE(err_.str().find("at least 80 x 25"), std::string::npos) << err_.str();
    const std::string said = err_.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  }
  EXPECT_FALSE(console_made_);
  EXPECT_TRUE(dir_entries().empty());
  terminal_ = TerminalSize{50, 132};
  EXPECT_EQ(run({file()}, "d"), 10);
}

TEST_F(SetupTest, KeysRunningOutEndWithoutSaving) {
  write_bytes(file(), odd_file());
  EXPECT_EQ(run({file()}, "aChanged\n"), 1);
  EXPECT_EQ(read_bytes(file()), odd_file());
  ASSERT_EQ(closing_.size(), 1u);
  EXPECT_NE(closing_[0].find("was not changed"), std::string::npos);
}

// ---- --print and --set ------------------------------------------------------------------

TEST_F(SetupTest, PrintThenSetGivesTheSameBytes) {
  // The sample board's KESTRO.DAT, the defaults, and one with every kind of
  // value changed.
  TempDir board;
  ASSERT_EQ(write_board_files(board.path(), sample_board()), "");
  for (const std::string& original : {read_bytes(board.file("KESTRO.DAT")), bytes_of(default_door_config()), [] {
         DoorConfig c = default_door_config();
         c.callers_log_path = "CALLER";
         all_day(c);
         c.ld_time_table[5][2] = {1800, 2359};
         c.comment2_mode = 'P';
         c.reset_before_dial = '\0';
         return bytes_of(c);
       }()}) {
    std::filesystem::remove(file("NEW.DAT"));
    write_bytes(file(), original);
    out_.str("");
    ASSERT_EQ(run({"--print", file()}), 0);
    std::vector<std::string> args{"--set"};
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    EXPECT_EQ(args.size(), 1u + 26 + 7);
    args.push_back(file("NEW.DAT"));
    EXPECT_EQ(run(args), 0) << err_.str();
    EXPECT_EQ(read_bytes(file("NEW.DAT")), original);
  }
}

// Random records: every byte uniform, or fields that look like a sysop's
// (texts of printable characters ended by a NUL, some with bytes after it or
// none at all, switches of any letter or a blank, numbers and times of any
// value).
std::string random_record(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255), printable(32, 126), pick(0, 9);
  std::string b(kDoorConfigSize, '\0');
  if (pick(rng) < 3) {
    for (char& c : b) c = static_cast<char>(byte(rng));
    return b;
  }
  for (const ConfigFieldDef& f : door_config_fields()) {
    char* at = b.data() + f.offset;
    switch (f.kind) {
      case ConfigFieldKind::text: {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, f.size)(rng);
        for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<char>(printable(rng));
        if (n < f.size && pick(rng) == 0) at[f.size - 1] = static_cast<char>(byte(rng));
        break;
      }
      case ConfigFieldKind::switch_field: {
        const char letters[] = {'Y', 'N', 'P', 'y', 'n', ' ', 'x', '*', '\0', '\x01'};
        at[0] = letters[pick(rng)];
        if (pick(rng) == 0) at[1] = static_cast<char>(byte(rng));
        break;
      }
      default:
        for (std::size_t i = 0; i < f.size; ++i)
          at[i] = static_cast<char>(pick(rng) < 5 ? std::uniform_int_distribution<int>(0, 9)(rng)
                                                  : byte(rng));
    }
  }
  return b;
}

DoorConfig record_of(const std::string& bytes) {
  return decode_door_config(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(ConfigTextTest, EveryPrintedRecordGoesBackThroughSetToItsBytes) {
  // Applied to what a missing file loads (the defaults, all bytes zero), as
  // `kstsetup --set $(kstsetup --print A) B` does for a new B.
  std::mt19937 rng(24);
  for (int n = 0; n < 3000; ++n) {
    const std::string original = random_record(rng);
    const std::vector<std::string> lines = config_text_lines(record_of(original));
    DoorConfig copy = default_door_config();
    for (const std::string& line : lines) {
      const std::string why = apply_config_setting(copy, line);
      ASSERT_EQ(why, "") << line;
    }
    ASSERT_EQ(bytes_of(copy), original) << "record " << n;
    // Printed again, the copy reads the same.
    ASSERT_EQ(config_text_lines(copy), lines);
  }
}

TEST(ConfigTextTest, WhatThePlainFormCannotCarryIsEscaped) {
  std::string b = bytes_of(default_door_config());
  b[46] = ' ';                                // reset_before_dial: a blank
  b[48] = 'y';                                // allow_long_distance: lower case
  b[112] = 'P';                               // comment2_mode: P stays plain
  b[114] = 'Y', b[115] = 'Z';                 // show_matches: a second byte
  b.replace(26, 4, "AT\\x");                  // dial_command: a "\" before an "x"
  b[124] = '\xE8', b[125] = '\x03';           // upgrade_level 1000
  b[232] = '\xFF', b[233] = '\xFF';           // toll_prefix_mode -1
  b[136] = '\x0F', b[137] = '\x27';           // Sunday's first start 9999
  b.replace(0, 26, std::string(26, 'B'));     // bbs_name without its NUL
  const std::vector<std::string> lines = config_text_lines(record_of(b));
  for (const char* want :
       {"reset_before_dial = \\x20", "allow_long_distance = \\x79", "comment2_mode = P",
        "show_matches = Y\\x5A", "dial_command = AT\\x5C\\x78Q0DT",
        "upgrade_level = \\xE8\\x03", "toll_prefix_mode = \\xFF\\xFF",
        "ld_time_table.sunday = \\x0F\\x27-0000 0000-0000 0000-0000",
        "bbs_name = BBBBBBBBBBBBBBBBBBBBBBBB\\x42\\x42", "access_level = 10",
        "local_area_code = 813"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(SetupTest, PrintShowsValuesAsTheDoorReadsThem) {
  std::string b = odd_file();
  b[0] = '\x01';
  write_bytes(file(), b);
  ASSERT_EQ(run({"--print", file()}), 0);
  const std::string out = out_.str();
  for (const char* line :
       {"bbs_name = \\x01he Lantern Hall BBS\\x00\\x4A\\x55\\x4E\\x4B\n",
        "show_matches = \\x79\n",
        "toll_prefix_mode = \\xFF\\xFF\n",
        "ld_time_table.tuesday = 0000-0000 0800-1700 0000-0000\n", "duplicate_policy = 0\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.rfind("bbs_name = ", 0), 0u);  // record order
  EXPECT_EQ(run({"--print", file("NONE.DAT")}), 1);
}

TEST_F(SetupTest, SetChangesOnlyTheNamedFields) {
  write_bytes(file(), odd_file());
  EXPECT_EQ(run({"--set", "upgrade_level=60", "dial_command=atdt", "show_matches = n",
                 "ld_time_table.Friday=0800-1200 1300-1700 2200-0600", "local_area_code=", file()}),
            0)
      << err_.str();
  DoorConfig want = decode_door_config(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(odd_file().data()), kDoorConfigSize));
  want.upgrade_level = 60;
  want.dial_command = "ATDT";
  want.show_matches = 'N';
  want.ld_time_table[5] = {LdPeriod{800, 1200}, LdPeriod{1300, 1700}, LdPeriod{2200, 600}};
  want.local_area_code = "";
  EXPECT_EQ(read_bytes(file()), bytes_of(want));
  // A missing file starts from the defaults.
  EXPECT_EQ(run({"--set", "bbs_name=Node 2", file("NODE2.DAT")}), 0);
  DoorConfig node2 = default_door_config();
  node2.bbs_name = "Node 2";
  EXPECT_EQ(read_bytes(file("NODE2.DAT")), bytes_of(node2));
}

TEST_F(SetupTest, SetRefusesWhatTheFormsRefuseAndWritesNothing) {
  write_bytes(file(), odd_file());
  const std::pair<std::string, std::string> cases[] = {
      {"upgrade_level=100", "upgrade_level"},
      {"upgrade_level=-5", "upgrade_level"},
      {"show_matches=x", "Y or N"},
      {"bbs_name=" + std::string(25, 'b'), "at most 24"},
      {"bbs_name=" + std::string(300, 'b'), "at most 24"},
      {"comment2_mode=*", "file-name"},
      {"callers_log_path=C:\\PCB|X", "callers_log_path"},
      {"local_area_code=8a3", "digits"},
      {"no_such_field=1", "not a field"},
      {"ld_time_table=0000-2359", "not a field"},
      {"ld_time_table.someday=0000-2359 0000-0000 0000-0000", "not a day"},
      {"ld_time_table.monday=2400-0000 0000-0000 0000-0000", "ld_time_table.monday"},
      {"ld_time_table.monday=1260-0000 0000-0000 0000-0000", "HHMM-HHMM"},
      {"ld_time_table.monday=0000-2359 0000-0000", "three periods"},
      {"ld_time_table.monday=0000-2359 0000-0000 0000-0000 x", "three periods"},
      {"upgrade_level", "name=value"},
      // The rule broken is named: letters are no number, whatever their count.
      {"upgrade_level=abc", "upgrade_level: \"abc\" is not a number: digits only, at most 2"},
      {"upgrade_level=123", "is too long: at most 2 digits"},
      {"show_matches=yes", "is refused: only Y or N, at most 1"},
      {"upgrade_level=\\xE8", "two bytes as \\xHH\\xHH"},
      {"upgrade_level=1\\xE8", "two bytes as \\xHH\\xHH"},
      {"bbs_name=" + std::string(24, 'b') + "\\x42\\x42\\x42", "holds 26 bytes"},
      {"callers_log_path=C:\\x7C|", "callers_log_path"},
  };
  for (const auto& [arg, says] : cases) {
    SCOPED_TRACE(arg.substr(0, 60));
    err_.str("");
    EXPECT_EQ(run({"--set", "access_level=20", arg, file()}), 2);
    EXPECT_NE(err_.str().find(says), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("nothing written"), std::string::npos);
    EXPECT_EQ(read_bytes(file()), odd_file());
  }
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
  // A runaway value is named by its start and length, not echoed whole.
  err_.str("");
  EXPECT_EQ(run({"--set", "bbs_name=" + std::string(100000, 'b'), file()}), 2);
  EXPECT_LT(err_.str().size(), 300u) << err_.str().substr(0, 300);
  EXPECT_NE(err_.str().find("(100000 characters)"), std::string::npos);
}

TEST_F(SetupTest, SetThatCannotSaveLeavesTheOldFile) {
  write_bytes(file(), odd_file());
  faults_.fail_rename = true;
  EXPECT_EQ(run({"--set", "upgrade_level=60", file()}), 1);
  EXPECT_EQ(read_bytes(file()), odd_file());
  EXPECT_NE(err_.str().find("was not saved"), std::string::npos);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"KESTRO.DAT"});
}

}  // namespace
}  // namespace kestro
