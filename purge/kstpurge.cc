// KSTPURGE's run: command line, screen, the order of the steps and their
// messages. The purge itself is in purge.cc.
#include "purge/kstpurge.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "formats/users_record.h"
#include "platform/dos_path.h"
#include "terminal/screen.h"
#include "terminal/windows.h"
#include "purge/purge.h"

namespace kestro {
namespace {

// PC colours on black.
constexpr uint8_t kRed = 0x04, kGreen = 0x02, kCyan = 0x03, kLightGreen = 0x0A,
                  kLightRed = 0x0C, kYellow = 0x0E, kBrightWhite = 0x0F;

// The progress box, in 0-based screen positions (the box spans rows 2-9 and
// columns 2-79 counted from 1).
constexpr int kBoxTop = 1, kBoxLeft = 1, kBoxBottom = 8, kBoxRight = 78;
constexpr int kTextCol = 4;
constexpr int kRowProcessing = 3, kRowReading = 4, kRowSearching = 5, kRowFound = 6;
constexpr int kNumberCol = 37, kNameCol = 21, kNameClear = 27;
constexpr int kMessageRow = 10;  // where a message goes while the box is up

constexpr int64_t kPauseMs = 3000;
constexpr int64_t kRefreshMs = 100;

// The backup, copied, checked and synced on a thread of its own while the
// purge reads the same locked VERIFY.FON (both read it by offset, so neither
// moves the other's place in it). Whoever needs its result waits for it:
// the new VERIFY.FON before it takes the old one's place, and the run before
// it lets the lock go, whatever else happened.
class BackupBeside {
 public:
  BackupBeside(const VerifyLock& lock, std::string path, const WriteFaults& faults)
      : lock_(lock), path_(std::move(path)), faults_(faults) {
    try {
      thread_ = std::thread([this] { status_ = make(); });
    } catch (const std::system_error&) {
      status_ = make();  // no thread to be had: the backup first, as it comes
    }
  }
  BackupBeside(const BackupBeside&) = delete;
  BackupBeside& operator=(const BackupBeside&) = delete;
  ~BackupBeside() { (void)wait(); }

  const WriteStatus& wait() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  WriteStatus make() const { return backup_verify_file(lock_, path_, nullptr, faults_); }

  const VerifyLock& lock_;
  const std::string path_;
  const WriteFaults faults_;
  WriteStatus status_;
  std::thread thread_;
};

class PurgeRun {
 public:
  explicit PurgeRun(PurgeEnv& env)
      : env_(env), screen_(env.console.screen()), windows_(screen_),
        terminal_(env.console.is_terminal()) {}

  int run(const std::vector<std::string>& args);

 private:
  std::string file_in_directory(const char* name) const {
    if (env_.directory.empty()) return resolve_dos_path(name);
    return resolve_dos_path(env_.directory + "/" + name);
  }

  // A line on the screen at the cursor; in plain mode also on `out`.
  void say(std::string_view text, uint8_t attr) {
    screen_.set_attribute(attr);
    screen_.teletype_text(text);
    screen_.teletype_text("\r\n");
    if (!terminal_) env_.out << text << '\n';
    env_.console.refresh();
  }
  // Ends the run with its last message.
  int finish(std::string_view text, uint8_t attr, int code) {
    say(text, attr);
    env_.closing.emplace_back(text);
    screen_.set_cursor_visible(true);
    screen_.set_attribute(kDefaultAttr);
    env_.console.refresh();
    env_.out.flush();
    return code;
  }
  int fail_with(std::string_view text, int err) {
    std::string line(text);
    if (err != 0) {
      line += " (";
      line += std::strerror(err);
      line += ")";
    }
    return finish(line, kLightRed, 1);
  }
  bool stop_asked() const { return env_.break_requested && env_.break_requested(); }
  void pause() {
    env_.console.refresh();
    if (terminal_) env_.clock.sleep_ms(kPauseMs);
  }
  void refresh_now_and_then() {
    const int64_t now = env_.clock.monotonic_ms();
    if (now - last_refresh_ms_ >= kRefreshMs) {
      last_refresh_ms_ = now;
      env_.console.refresh();
    }
  }
  void show_record(uint64_t number, std::string_view raw_name) {
    screen_.write_text(kRowReading, kNumberCol, std::to_string(number), kYellow);
    show_field(kRowSearching, raw_name, kBrightWhite);
  }
  void show_field(int row, std::string_view text, uint8_t attr) {
    screen_.write_text(row, kNameCol, std::string(kNameClear, ' '), kYellow);
    screen_.write_text(row, kNameCol, text, attr);
  }
  void draw_box();
  int usage();
  // Reads the names of the open user file into `index`, showing each record.
  UserFileStatus read_users(UserFile& users, UserIndex& index);
  // The exit code of a failed read of the user file (its message shown), or
  // -1 when it was read.
  int users_read_failed(const UserFileStatus& read, const std::string& given);

  PurgeEnv& env_;
  TextScreen& screen_;
  WindowStack windows_;
  bool terminal_;
  int64_t last_refresh_ms_ = 0;
};

int PurgeRun::usage() {
  screen_.clear();
  for (const char* line : kPurgeUsage) {
    screen_.teletype_text(line);
    screen_.teletype_text("\n\r");
    if (!terminal_) env_.out << line << '\n';
    env_.closing.emplace_back(line);
  }
  // Two bells: heard at the console; a pipe gets the text alone.
  if (terminal_) screen_.teletype_text("\a\a");
  env_.console.refresh();
  env_.out.flush();
  return 0;
}

void PurgeRun::draw_box() {
  screen_.clear();
  (void)windows_.open(kBoxTop, kBoxLeft, kBoxBottom, kBoxRight,
                      BorderStyle::kSingleTopDoubleSides, kYellow, kYellow);
  windows_.title(kPurgeTitle, kTextCol - kBoxLeft, kGreen);
  screen_.write_text(kRowProcessing, kTextCol, kPurgeProcessing, kLightGreen);
  screen_.write_text(kRowReading, kTextCol, kPurgeReading, kCyan);
  screen_.write_text(kRowSearching, kTextCol, kPurgeSearching, kYellow);
  screen_.write_text(kRowFound, kTextCol, kPurgeFound, kYellow);
  screen_.set_cursor(kMessageRow, 0);
  env_.console.refresh();
}

UserFileStatus PurgeRun::read_users(UserFile& users, UserIndex& index) {
  // On a terminal the box follows every record; when nobody can see it (the
  // output redirected) only the last record is put in it, once.
  uint64_t last_number = 0;
  char last_name[kUserNameSize];
  const UserFileStatus read = users.read_names(
      index,
      [&](uint64_t number, std::string_view raw) {
        if (!terminal_) {
          last_number = number;
          std::memcpy(last_name, raw.data(), sizeof last_name);
          return;
        }
        show_record(number, raw);
        if ((number & 255) == 0) refresh_now_and_then();
      },
      nullptr, [&] { return stop_asked(); });
  if (!terminal_ && last_number > 0)
    show_record(last_number, std::string_view(last_name, sizeof last_name));
  users.close();
  return read;
}

int PurgeRun::users_read_failed(const UserFileStatus& read, const std::string& given) {
  if (read.ok()) return -1;
  if (read.error == UserFileError::kStopped) return finish(kPurgeStopped, kLightRed, 1);
  if (read.error == UserFileError::kNoRecord)
    return finish(std::string(kPurgeNoRecord) + '"' + given + '"', kLightRed, 1);
  if (read.error == UserFileError::kRead)
    return fail_with(std::string(kPurgeUsersReadFailed) + '"' + given + '"', read.err_no);
  return finish(users_file_open_message(given, resolve_dos_path(given), read), kLightRed, 1);
}

int PurgeRun::run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  // Work files older than this run are leftovers of a run that was killed.
  struct timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  screen_.set_cursor_visible(false);
  screen_.clear();

  // The user file first, read whole before VERIFY.FON is locked: it is only
  // input, and however long it takes (or if it is refused or stopped) no
  // node waits for it and nothing changes.
  const std::string& given = args[0];
  const std::string users_path = given.empty() ? std::string() : resolve_dos_path(given);
  UserFile users;
  const UserFileStatus opened =
      given.empty() ? UserFileStatus{UserFileError::kOpen, ENOENT} : users.open(users_path);
  if (opened.error == UserFileError::kNoRecord) {
    screen_.teletype_text("\n\n");
    return finish(std::string(kPurgeNoRecord) + '"' + given + '"', kLightRed, 1);
  }
  if (!opened.ok()) {
    screen_.teletype_text("\n\n");
    return finish(users_file_open_message(given, users_path, opened), kLightRed, 1);
  }
  if (stop_asked()) return finish(kPurgeStopped, kLightRed, 1);

  // VERIFY.FON as it is before the users are read. A user the board creates
  // while they are read, and who is verified at once, is not among them; his
  // line comes after this size, and the purge keeps it.
  const std::string fon_path = file_in_directory("VERIFY.FON");
  VerifySnapshot snapshot;
  snapshot.take(fon_path);

  draw_box();
  UserIndex index;
  const UserFileStatus read = read_users(users, index);
  screen_.set_cursor(kMessageRow, 0);
  if (const int code = users_read_failed(read, given); code >= 0) return code;
  env_.console.refresh();
  if (stop_asked()) return finish(kPurgeStopped, kLightRed, 1);
  if (env_.users_read) env_.users_read();

  // From here until the new file is in place no other writer can touch
  // VERIFY.FON; an append from another node waits and then goes to the new file.
  const std::string fbk_path = file_in_directory("VERIFY.FBK");
  VerifyLock lock;
  const WriteStatus locked = lock.acquire(fon_path, env_.clock, false, env_.lock_wait_ms);
  if (locked.error == WriteError::kLockTimedOut) return finish(kPurgeLocked, kLightRed, 1);
  if (!locked.ok()) return finish(kPurgeNoFon, kRed, 1);
  // Lines past the size noted are new. When the file was replaced meanwhile
  // (a deletion on another node) sizes say nothing: the users are read again,
  // now that no line can be added, and judge every line.
  uint64_t new_from = snapshot.size();
  if (!snapshot.same_file(lock.fd())) {
    new_from = kNoLineIsNew;
    UserIndex again;
    UserFile reopened;
    UserFileStatus st = reopened.open(users_path);
    if (st.ok()) st = read_users(reopened, again);
    if (const int code = users_read_failed(st, given); code >= 0) return code;
    index = std::move(again);
  }
  snapshot.close();
  // Every writer of a work file holds this lock while the file exists, so
  // what is there now was left by a writer that died: this run's own and the
  // door's, whose deletion writes VERIFY.BAK here under the same lock (a
  // whole copy of VERIFY.FON that nothing else would remove).
  (void)remove_stale_replacements(fon_path, started);
  (void)remove_stale_replacements(fbk_path, started);
  (void)remove_stale_replacements(file_in_directory("VERIFY.BAK"), started);

  if (stop_asked()) return finish(kPurgeStopped, kLightRed, 1);
  say(kPurgeBackupText, kYellow);
  // The backup is made while the purge reads: the new VERIFY.FON waits for
  // it (made, checked equal to VERIFY.FON and synced under its name) before
  // it is put in place, so a failed backup still changes nothing. On a
  // terminal the sysop is told of a failed one before the purge begins, as
  // the pause gives it the time anyway.
  BackupBeside backup(lock, fbk_path, env_.backup_faults);
  pause();
  if (terminal_ && !backup.wait().ok()) return fail_with(kPurgeBackupFailed, backup.wait().err_no);
  if (stop_asked()) {
    (void)backup.wait();
    return finish(kPurgeStopped, kLightRed, 1);
  }

  uint64_t matches = 0;
  std::size_t last_match = index.size();
  const WriteStatus purged = purge_verify_lines(
      lock, index, nullptr,
      [&](std::size_t slot) {
        if (!terminal_) {
          last_match = slot;  // put in the box once, at the end
          return;
        }
        show_field(kRowFound, index.name(slot), kLightRed);
        if ((++matches & 255) == 0) refresh_now_and_then();
      },
      env_.result_faults, env_.write_buffer, [&] { return stop_asked(); }, new_from,
      [&] { return backup.wait(); });
  if (last_match < index.size()) show_field(kRowFound, index.name(last_match), kLightRed);
  const WriteStatus backed_up = backup.wait();
  lock.release();
  screen_.set_cursor(kMessageRow + 1, 0);
  if (!backed_up.ok()) return fail_with(kPurgeBackupFailed, backed_up.err_no);
  if (purged.error == WriteError::kStopped) return finish(kPurgeStopped, kLightRed, 1);
  if (purged.error == WriteError::kCreateTemp) return finish(kPurgeNoTmp, kRed, 1);
  if (!purged.ok()) return fail_with(kPurgeWriteFailed, purged.err_no);

  pause();
  windows_.close_all();
  screen_.clear();
  return finish(kPurgeDone, kDefaultAttr, 0);
}

}  // namespace

int kstpurge_main(const std::vector<std::string>& args, PurgeEnv& env) {
  PurgeRun run(env);
  return run.run(args);
}

}  // namespace kestro
