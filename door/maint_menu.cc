// The sysop's maintenance menu: view, search and delete VERIFY.FON entries.
#include "door/maint_menu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "door/door_texts.h"
#include "door/entry_deletion.h"
#include "formats/drop_info.h"
#include "formats/replacement_file.h"
#include "formats/verify_fon.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace kestro {

namespace {

constexpr int kViewPage = 23;          // entries a page of the view
constexpr std::size_t kKeyChars = 40;  // the search key typed by the sysop
constexpr const char* kSearching = " [*] Searching................. Please Wait..";
constexpr const char* kProcessing = "Processing VERIFY.FON file.... Please wait..\r\n";
constexpr const char* kKeyGuide = "    [----------------------------------------]\r\n";

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The database opened read-only; closed however the step ends.
struct ReadOnlyFile {
  explicit ReadOnlyFile(const std::string& path) {
    fd = open_regular_file(path, O_RDONLY);
    err = fd < 0 ? errno : 0;
  }
  ~ReadOnlyFile() {
    if (fd >= 0) ::close(fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return fd >= 0; }
  int fd = -1;
  int err = 0;
};

// Every line of the file is seen, a last one without LF too: in the
// maintenance menu the sysop sees (and a deletion keeps) whatever the file
// holds.
VerifyScanOptions all_lines() {
  VerifyScanOptions options;
  options.include_unterminated_last = true;
  return options;
}

bool holds_key(std::string_view line, std::string_view key) {
  return verify_line_body(line).find(key) != std::string_view::npos;
}

// pread until `len` bytes or the end of the file; false on an error.
bool pread_full(int fd, std::string& out, std::size_t len, uint64_t offset) {
  out.resize(len);
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

}  // namespace

// ---- The menu ---------------------------------------------------------------------

void MaintMenu::run() {
  trace("maint_menu() starts");
  while (!rt_.exit_pending) {
    if (rt_.input_text().empty()) {
      show_menu();
      while (rt_.input_text().empty() && !rt_.exit_pending) {
        time_used_and_left();
        print(" (V), (S), (D), (Q), (E), ");
        color(10);
        print("Command ? ");
        rt_.door_input();
      }
    }
    if (rt_.exit_pending) lost_carrier();
    if (!rt_.door_next_param()) {
      rt_.clear_input();
      continue;
    }
    const std::string word(rt_.param_text());
    nl();
    const char cmd = word.empty() ? 0 : word[0];
    if (cmd == 'V') {
      trace("maint_menu() jumps to view_fonfile()");
      rt_.door_cls();
      view_database();
      if (rt_.drop().caller_alarm) print("\a");
      color(10);
      nl();
      rt_.door_pause();
    } else if (cmd == 'S') {
      trace("maint_menu() jumps to search_users()");
      search_users();
    } else if (cmd == 'D') {
      trace("maint_menu() jumps to delete_users()");
      delete_users();
    } else if (cmd == 'Q') {
      trace("maint_menu() returns back to menu()");
      nl();
      color(14);
      write_log("     ** User Exited Door Maintenance Menu");
      rt_.clear_input();
      return;
    } else if (cmd == 'E') {
      trace("maint_menu() selects EXIT and Kestro is closed");
      exit_by_sysop("     ** User Exited Door Maintenance Menu", "     ** Verify EXITED by ");
    } else {
      trace("maint_menu() enters invalied command");
      not_a_menu_option(word);
    }
  }
}

void MaintMenu::show_menu() {
  rt_.door_cls();
  nl();
  color(14);
  nl(2);
  print(" [ Kestro v4.1 ** Maintenance Menu ]\r\n");
  print(box_line('\xDA', '\xC4', '\xBF'));
  menu_item(12, "   (V) View the VERIFY.FON database", 40);
  menu_item(14, "   (S) Search the VERIFY.FON database", 38);
  menu_item(10, "   (D) Delete a User from the VERIFY.FON database", 26);
  menu_item(5, "   (Q) Quit Maintenance - Return to Main Menu", 30);
  menu_item(15, "   (E) Exit Maintenance - Return to PCBoard! ", 30);
  print(box_line('\xC0', '\xC4', '\xD9'));
}

// ---- View -------------------------------------------------------------------------

void MaintMenu::view_database() {
  trace("view_fonfile() starts");
  const std::string path = resolve_dos_path(kVerifyFonPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    print("Phone file not found!\r\n");
    trace("view_fonfile() ends");
    return;
  }
  const ReadOnlyFile file(path);
  if (!file.ok()) {
    rt_.local_print(std::string("Error opening file ") + kVerifyFonPath + "\r\n");
    trace("view_fonfile() ends");
    return;
  }
  // Where each line lies, so that the pages can go from the newest entry
  // back whatever the lines' lengths.
  struct Place {
    uint64_t offset;
    std::size_t size;
  };
  std::vector<Place> places;
  VerifyReadStatus read;
  try {
    read = scan_verify_fd(
        file.fd,
        [&](std::string_view line, uint64_t, uint64_t offset) {
          places.push_back({offset, line.size()});
          return true;
        },
        all_lines());
  } catch (const std::bad_alloc&) {
    trace("view_fonfile() ERROR not enough memory to display file");
    rt_.local_print("Not enough memory to display file\r\n");
    rt_.door_pause();
    return;
  }
  if (!read.ok()) {
    rt_.local_print(std::string("Error reading file ") + kVerifyFonPath + ": " +
                    std::strerror(read.err_no) + "\r\n");
    trace("view_fonfile() ends");
    return;
  }

  rt_.door_abort_on();
  bool more = true;
  std::size_t remaining = places.size();
  std::string line;
  while (remaining > 0) {
    std::string page;
    int shown = 0;
    while (shown < kViewPage && remaining > 0) {
      const Place& p = places[--remaining];
      if (!pread_full(file.fd, line, p.size, p.offset)) {
        remaining = 0;
        break;
      }
      page += terminated_verify_line(line);
      ++shown;
    }
    color(14);
    print(page);
    if (shown < kViewPage) break;  // the oldest entry has been shown
    if (more) {
      const MoreAnswer answer = rt_.door_more();
      rt_.clear_input();
      if (answer == MoreAnswer::kStop) break;
      if (answer == MoreAnswer::kNonStop) more = false;
    }
    rt_.door_set_timeouts(3, 5);
    if (rt_.door_check_abort() || rt_.exit_pending) break;
  }
  rt_.door_abort_off();
  trace("view_fonfile() ends");
}

// ---- Search -----------------------------------------------------------------------

std::string MaintMenu::read_key(std::string_view question) {
  nl();
  print(question);
  color(10);
  print(kKeyGuide);
  color(14);
  print(" ==> ");
  std::array<char, kKeyChars + 1> typed{};
  rt_.door_line_input(typed, static_cast<int>(kKeyChars));
  rt_.door_cls();
  nl(2);
  return upper(typed.data());
}

void MaintMenu::not_found(std::string_view key) {
  nl(2);
  color(14);
  print(" ==>[ ");
  color(10);
  print(key);
  color(14);
  print(" ]<= NOT found in search!\r\n");
}

void MaintMenu::search_users() {
  trace("search_users() starts");
  const std::string key = read_key(" Enter USER NAME or PHONE NUMBER to search for\r\n");
  trace("search_users() jumps to search_file7()");
  show_matches(key);
  trace("search_users() ends");
}

void MaintMenu::show_matches(const std::string& key) {
  trace("search_file7() starts");
  visit_.working.reset();
  const std::string path = resolve_dos_path(kVerifyFonPath);
  {
    const ReadOnlyFile file(path);
    if (!file.ok()) {
      nl();
      print("ERROR opening VERIFY.FON file database");
      error_entry("ERROR opening VERIFY.FON file - file read error - KST2");
      error_pause();
      trace("search_file7() ends");
      return;
    }
    print(kSearching);
    bool found = false;
    (void)scan_verify_fd(
        file.fd,
        [&](std::string_view line, uint64_t, uint64_t) {
          show_working();
          found = holds_key(line, key);
          return !found;
        },
        all_lines());
    if (!found) {
      not_found(key);
      nl();
      rt_.door_pause();
      rt_.clear_input();
      trace("search_file7() ends");
      return;
    }
  }
  nl(2);
  color(11);
  print(" =>[ ");
  color(10);
  print(key);
  color(11);
  print(" ]<= FOUND a MATCH during SEARCH !");
  nl();
  color(12);
  rt_.door_ask("VIEW all records MATCHING this KEY [Y/N]? ", true);
  const char view = first_answer();
  if (view == 'N' || rt_.exit_pending) {
    rt_.clear_input();
    trace("search_file7() ends");
    return;
  }
  // The matches are collected in memory: nothing is left on disk for
  // another node to read or overwrite.
  std::string matches;
  if (view == 'Y' || view == 0) {
    rt_.door_cls();
    nl();
    color(14);
    const ReadOnlyFile file(path);
    if (!file.ok()) {
      nl();
      print("ERROR opening VERIFY.FON file database");
      error_pause();
      trace("search_file7() ends");
      return;
    }
    nl();
    color(10);
    print(kProcessing);
    nl();
    int marks = 1;
    (void)scan_verify_fd(
        file.fd,
        [&](std::string_view line, uint64_t, uint64_t) {
          if (!holds_key(line, key)) return true;
          matches += terminated_verify_line(line);
          if (marks < 10) {
            print("o");
            ++marks;
          } else {
            rt_.door_erase(5);
            marks = 1;
          }
          return true;
        },
        all_lines());
  }
  rt_.clear_input();
  nl();
  rt_.door_cls();
  (void)rt_.door_show_text(matches);
  color(14);
  if (rt_.drop().caller_alarm) print(" End Of File Reached \a");
  rt_.door_pause();
  nl(2);
  rt_.door_ask("DELETE one of these USERS [Y/N]? ", true);
  const char del = first_answer();
  if ((del == 'Y' || del == 0) && !rt_.exit_pending) {
    trace("search_file7() jumps to delete_users");
    delete_users();
    trace("search_file7() ends");
    return;
  }
  rt_.clear_input();
  trace("search_file7() ends");
}

// ---- Delete -----------------------------------------------------------------------

void MaintMenu::delete_users() {
  trace("delete_users() starts");
  const std::string key = read_key(" Enter USER NAME or PHONE NUMBER to DELETE ..\r\n");
  trace("delete_users() jumps to search_file6()");
  delete_match(key);
  rt_.clear_input();
  trace("delete_users() ends");
}

void MaintMenu::delete_match(const std::string& key) {
  trace("search_file6() starts");
  visit_.working.reset();
  const std::string path = resolve_dos_path(kVerifyFonPath);
  std::optional<std::string> entry;
  {
    const ReadOnlyFile file(path);
    if (!file.ok()) {
      nl();
      print("ERROR opening VERIFY.FON file database");
      error_entry("ERROR opening VERIFY.FON file - file read error - KST1");
      error_pause();
      trace("search_file6() ends");
      return;
    }
    print(kSearching);
    (void)scan_verify_fd(
        file.fd,
        [&](std::string_view line, uint64_t, uint64_t) {
          show_working();
          if (!holds_key(line, key)) return true;
          entry = terminated_verify_line(line);
          return false;
        },
        all_lines());
  }
  if (!entry) {
    not_found(key);
    nl();
    rt_.door_pause();
    rt_.clear_input();
    trace("search_file6() ends");
    return;
  }
  const std::string log_text =
      "     ** Deleted => " + std::string(verify_line_body(*entry).substr(0, 40));
  nl(2);
  color(11);
  print(" =>[ ");
  color(10);
  print(key);
  color(11);
  print(" ]<= FOUND in SEARCH !");
  nl();
  print(" => " + *entry);
  nl();
  color(12);
  rt_.door_ask("DELETE this USER from the VERIFY.FON file [Y/N]? ", false);
  if (first_answer() != 'Y' || rt_.exit_pending) {
    rt_.clear_input();
    trace("search_file6() ends");
    return;
  }

  rt_.door_cls();
  nl();
  color(14);
  print("Copying VERIFY.FON => VERIFY.BAK Please wait..... \n\r");
  DeletionProgress progress;
  progress.backed_up = [&] {
    nl();
    color(10);
    print(kProcessing);
  };
  progress.line_kept = [&] { show_working(); };
  const EntryDeletion done = delete_verify_entry(path, resolve_dos_path(kVerifyBakPath), *entry,
                                                 clock_, progress, v_.deletion_faults);
  rt_.clear_input();
  nl();
  if (!done.ok()) {
    const char* what = "ERROR writing VERIFY.FON file database";
    if (done.status.error == WriteError::kLockTimedOut) {
      what = "VERIFY.FON is locked by another node - try again later";
    } else if (done.failed_step == DeletionStep::kLock) {
      what = "ERROR opening VERIFY.FON file database";
    } else if (done.failed_step == DeletionStep::kBackup) {
      what = "ERROR opening VERIFY.BAK file database";
    } else if (done.status.error == WriteError::kCreateTemp) {
      what = "ERROR opening VERIFY.TMP file database";
    }
    color(12);
    print(what);
    nl();
    print("Nothing was deleted from VERIFY.FON");
    error_entry(std::string("ERROR deleting from VERIFY.FON - ") +
                write_error_text(done.status.error) +
                (done.status.err_no != 0 ? std::string(": ") + std::strerror(done.status.err_no)
                                         : std::string()) +
                " - nothing deleted");
    color(14);
    error_pause();
    trace("search_file6() ends");
    return;
  }
  if (done.removed == 0) {
    // The entry went between the search and the rewrite.
    not_found(key);
    print("Nothing was deleted from VERIFY.FON");
    nl();
    rt_.door_pause();
    trace("search_file6() ends");
    return;
  }
  color(14);
  print("User DELETED from VERIFY.FON file!");
  write_log(log_text);
  nl();
  color(12);
  print(*entry);
  nl();
  color(14);
  rt_.door_pause();
  trace("search_file6() ends");
}

}  // namespace kestro
