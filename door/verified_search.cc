// The verified-number searches over VERIFY.FON and the duplicate policy.
#include "door/verified_search.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "formats/drop_info.h"
#include "formats/verify_fon.h"
#include "formats/verify_lock.h"
#include "platform/dos_path.h"

namespace kestro {

// Looks up the entered number, and then the caller's name, in VERIFY.FON and applies the duplicate
// policy to a match. Both searches work on the one scanner in visit_.verify_scan: the number
// search leaves it open when it returns, and the name search reads on from there and closes it. No
// match, or a match under policy 0, returns so that the visit goes on. A refused match goes
// through duplicate_refused() and ends with code 0, while a database failure ends with code 1.
VerifyProgress VerifiedSearch::working_driver() {
  // The scan reports the lines its search has examined so far (before each
  // block it reads); the indicator takes the new ones at that moment.
  return [this, shown = uint64_t{0}](uint64_t examined) mutable {
    // Counts are running totals: reports of 100 and then 250 pass on 100 and then 150 lines. A
    // repeated or lower total is dropped, which also keeps the unsigned subtraction from wrapping.
    if (examined <= shown) return;
    show_working_lines(examined - shown);
    shown = examined;
  };
}

// The strerror() text goes to the local screen only; the caller gets a general message. It never
// returns, so the name search needs no exit of its own after calling it.
void VerifiedSearch::name_database_failed(int err) {
  rt_.local_print("Error opening phone file\r\n");
  rt_.local_print(std::string("error is...\r\n: ") + std::strerror(err) + "\r\n");
  print("ERROR opening name database - Please notify SysOp");
  error_entry("ERROR opening VERIFY.FON - file read  user name search - KST1");
  nl();
  write_log("      ***** ERROR opening VERIFY.FON ****");
  error_pause();
  end(1);
}

void VerifiedSearch::search_verified_number() {
  trace("search_file1() starts");
  const std::string path = resolve_dos_path(kVerifyFonPath);
  // Created empty when missing, never truncated; a FIFO or device in its
  // place is not opened here at all, and the search reports it.
  (void)create_verify_file_if_missing(path);
  // The indicator lives in the visit's shared state, so counts from an earlier search must be
  // cleared first.
  visit_.working.reset();
  // The name search that follows goes on over the same read of the file.
  VerifyScanner& scan = visit_.verify_scan;
  // The name is given along with the number because search_verified_name() reuses this scan only
  // when its name has the same key.
  VerifyReadStatus status = scan.open(path, visit_.entered_number, rt_.drop().full_name);
  if (status.ok()) {
    rt_.door_cls();
    color(15);
    print(" [*] Searching Phone List DataBase....... Please Wait.. ");
    if (DoorConfig::yes(cfg_.extended_logging))
      write_log("        Searching for phone number match in database");
    write_log("     ** Phone Number Entered was " + visit_.entered_number);
    // Puts the heading on the local screen before the read begins.
    rt_.door_refresh_local();
    status = scan.scan_until(VerifyKey::kPhone, working_driver());
  }
  // Catches a failed open and a failed scan alike, since the scan's result replaces the open's in
  // status.
  if (!status.ok()) {
    scan.close();
    rt_.local_print("Error opening phone file\r\n");
    nl();
    print("ERROR opening phone database - Please notify SysOp");
    error_entry("ERROR opening VERIFY.FON - file read - phone number search");
    nl();
    write_log("      ***** ERROR opening VERIFY.FON ****");
    error_pause();
    // Without the database nothing can be screened: a failure, not a refusal.
    end(1);
  }
  const std::optional<VerifyHit> found = scan.phone();
  if (!found) {
    if (DoorConfig::yes(cfg_.extended_logging)) {
      write_log("        Phone NUMBER NOT FOUND in SEARCH");
      write_log("        If Verify SUCCESSFUL Number will be added");
    }
    color(14);
    trace("search_file1() ends");
    return;
  }
  const std::string_view match = found->line;
  visit_.found_line = found_line_text(match);
  color(11);
  nl(2);
  print(" Phone NUMBER FOUND in SEARCH !");
  nl();
  show_match(match);
  rt_.door_delay(2);
  color(14);
  if (cfg_.duplicate_policy == 0) {
    write_log("     ** DUPLICATE Number Found, but ALLOWED => " + visit_.entered_number);
    write_log(visit_.found_line);
    color(14);
    trace("search_file1() ends");
    return;
  }
  force_pause();
  trace("search_file1() displays sorry file");
  show_screen("sorry");
  force_pause();
  write_log("     ** DUPLICATE Number Found, NOT ALLOWED => " + visit_.entered_number);
  write_log(visit_.found_line);
  duplicate_refused(false);
}

// Policy 2 logs the caller off first; any other value reaching here, such as 7, acts like 1 and
// just closes the door. The flag only selects the trace wording.
void VerifiedSearch::duplicate_refused(bool name_search) {
  if (cfg_.duplicate_policy == 2) {
    trace(name_search ? "search_file5() auto-log off is set and user is disconnected"
                      : "search_file1() auto-log off is set and user is disconnected");
    nl(2);
    color(14);
    print("** Preforming Auto LOGOFF **");
    nl();
    logoff_pause();
    drop_caller();
    write_log("     ** Auto-Log Off is SET - User Disconnected");
    log_disconnect();
    // The same value lost_carrier() sets once its log-off lines are written.
    rt_.exit_reason = 5;
    run_stats_updater();
  }
  trace(name_search ? "search_file5() ends Kestro closed" : "search_file1() ends Kestro closed");
  end(0);
}

void VerifiedSearch::search_verified_name(std::string_view name) {
  trace("search_file5() starts");
  visit_.working.reset();
  VerifyScanner& scan = visit_.verify_scan;
  // Stays as constructed when the open below is skipped, so a default status has to count as ok.
  VerifyReadStatus status;
  // Right after the number search the file is open where it stopped; the
  // name search alone opens it itself.
  if (!scan.is_open() || scan.name_key() != verify_name_key(name))
    status = scan.open(resolve_dos_path(kVerifyFonPath), {}, name);
  if (!status.ok()) {
    scan.close();
    name_database_failed(status.err_no);
  }
  rt_.door_cls();
  color(14);
  print(" [*] Searching Name List DataBase........ Please Wait..");
  if (DoorConfig::yes(cfg_.extended_logging)) {
    write_log("        Searching for user name match in database");
    write_log("        User Name Entered was " + std::string(name));
  }
  rt_.door_refresh_local();
  status = scan.scan_until(VerifyKey::kName, working_driver());
  const std::optional<VerifyHit> found = scan.name();
  // Closed before the outcome is examined, because the failure and refusal paths below do not
  // return.
  scan.close();
  if (!status.ok()) name_database_failed(status.err_no);
  if (!found) {
    if (DoorConfig::yes(cfg_.extended_logging)) {
      write_log("        User NAME NOT FOUND in SEARCH");
      write_log("        If Verify SUCCESSFUL NAME will be added");
    }
    color(14);
    trace("search_file5() ends");
    return;
  }
  const std::string_view match = found->line;
  visit_.found_line = found_line_text(match);
  color(11);
  nl(2);
  print(" USER NAME FOUND in SEARCH !");
  nl();
  show_match(match);
  rt_.door_delay(2);
  color(14);
  nl();
  if (cfg_.duplicate_policy == 0) {
    write_log("     ** DUPLICATE User Name Found, but ALLOWED!");
    write_log(visit_.found_line);
    color(14);
    trace("search_file5() ends");
    return;
  }
  force_pause();
  trace("search_file5() displays sorrynm file");
  show_screen("sorrynm");
  force_pause();
  write_log("     ** DUPLICATE User Name Found, NOT ALLOWED!");
  write_log(visit_.found_line);
  duplicate_refused(true);
}

}  // namespace kestro
