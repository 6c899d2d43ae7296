// KSTPURGE: the sysop's cleaner of VERIFY.FON. "KSTPURGE C:\PCB\MAIN\USERS"
// keeps, for every user of the BBS user file, that user's first entry and
// drops the entries of users who no longer exist. It works on VERIFY.FON and
// VERIFY.FBK (the backup) in its directory, normally the door's "fon".
//
// The run: the user file is opened read-only (refused unless it is a regular
// file), VERIFY.FON's size is noted, and the user names are read once, up to
// the size the file had when opened, into an index; only then is VERIFY.FON
// locked with the writers' lock (the one the door's append takes). A line
// that starts past the noted size and is no known user's was added while
// the names were read (a user created and verified meanwhile) and is kept;
// when VERIFY.FON was replaced meanwhile, the names are read again under
// the lock. Work files that a killed run left are removed;
// the backup is copied, checked and synced on a thread of its own while the
// database is streamed once and its replacement written under a unique name
// and synced; once the backup is in place under its name the replacement is
// renamed over VERIFY.FON (a failed backup: it is removed instead); the lock
// is released. A verification finishing on another node
// meanwhile waits for the lock and then appends to the new file. Anything
// that stops the run before the rename leaves VERIFY.FON as it was.
//
// Exit codes: 0 after the usage text and after a completed run; 1 whenever
// the run stops without purging.
//
// The progress box is drawn on the console's screen. When the console is not
// a terminal the run is plain and quiet: messages go to `out` as lines, and
// the two 3-second pauses are left out (they go through the Clock anyway).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/replacement_file.h"
#include "formats/verify_lock.h"
#include "platform/clock.h"
#include "terminal/console.h"

namespace kestro {

struct PurgeEnv {
  PurgeEnv(Console& console_in, Clock& clock_in, std::ostream& out_in, std::string dir = "")
      : console(console_in), clock(clock_in), out(out_in), directory(std::move(dir)) {}

  Console& console;
  Clock& clock;
  std::ostream& out;      // the plain messages, when the console is no terminal
  std::string directory;  // where VERIFY.FON lives; "" = the working directory
  int64_t lock_wait_ms = kVerifyLockWaitMs;
  // Test seams: faults for the backup copy and for the new VERIFY.FON, and
  // the size of the pieces the new file is written in. The two writers run
  // at once, on two threads; a WriteSteps they share counts the steps of
  // both in the order taken.
  WriteFaults backup_faults;
  WriteFaults result_faults;
  std::size_t write_buffer = kReplacementBuffer;
  // Test seam: called once the user names are read, before VERIFY.FON is
  // locked (another node may verify a caller then).
  std::function<void()> users_read;
  // Ctrl-Break (SIGINT, SIGTERM, SIGHUP): asked between the steps; a run
  // that is stopped before its rename leaves VERIFY.FON as it was.
  std::function<bool()> break_requested;
  // Filled by the run: the messages it ended with, for main() to print once
  // the terminal screen has been put away (a terminal screen does not stay).
  std::vector<std::string> closing;
};

// Runs KSTPURGE with its arguments (without the program name); returns the
// exit code.
[[nodiscard]] int kstpurge_main(const std::vector<std::string>& args, PurgeEnv& env);

// The texts of the run, byte for byte.
inline constexpr const char* kPurgeUsage[] = {
    "USAGE: KSTPURGE USERFILE", "", "Path and Filename of USERS FILE", "Example:",
    "KSTPURGE C:\\PCB\\MAIN\\USERS"};
inline constexpr const char kPurgeBackupText[] = "Making backup  Copying VERIFY.FON => VERIFY.FBK";
inline constexpr const char kPurgeTitle[] = "[ KSTPURGE - Kestro v3.0 VERIFY.FON Purge Utility ]";
inline constexpr const char kPurgeProcessing[] = "Processing VERIFY.FON file.... Please wait..";
inline constexpr const char kPurgeReading[] = "Reading USERS FILE (*) USER # => ";
inline constexpr const char kPurgeSearching[] = "Searching for => ";
inline constexpr const char kPurgeFound[] = "Found Match   => ";
inline constexpr const char kPurgeNoUsersFile[] = "Cannot open users file ";
inline constexpr const char kPurgeNoFon[] = "ERROR opening VERIFY.FON file database";
inline constexpr const char kPurgeNoTmp[] = "ERROR opening VERIFY.TMP file database";
inline constexpr const char kPurgeDone[] = "All Done......";
// Texts of the failures the purge now stops at.
inline constexpr const char kPurgeNoRecord[] = "No complete user record in users file ";
inline constexpr const char kPurgeLocked[] =
    "VERIFY.FON is in use by another node - try again later";
inline constexpr const char kPurgeBackupFailed[] =
    "ERROR making backup VERIFY.FBK - VERIFY.FON not changed";
inline constexpr const char kPurgeWriteFailed[] =
    "ERROR writing the new VERIFY.FON - VERIFY.FON not changed";
inline constexpr const char kPurgeUsersReadFailed[] = "ERROR reading users file ";
inline constexpr const char kPurgeStopped[] = "KSTPURGE stopped - VERIFY.FON not changed";

}  // namespace kestro
