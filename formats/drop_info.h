// DropInfo: the caller and node information that a BBS leaves in its drop
// file for a door, and the readers of the five drop-file kinds.
//
// PCBOARD.SYS (fixed layout, two versions) has its own codec in
// pcboard_sys.h because it is also written back. The five text kinds
// (CALLINFO.BBS, DOOR.SYS, DORINFOn.DEF, GENERIC.SYS, DOOR32.SYS) are read
// here, by real line boundaries (CR LF or LF), into the same DropInfo and into
// the parts of the UserRecord they carry. Only DOOR.SYS is ever written back,
// and only when the sysop asks for it (write_back_door_sys): its security
// level and expiration date lines, which the boards that write it read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/replacement_file.h"
#include "formats/users_record.h"

namespace kestro {

enum class DropKind : std::uint8_t {
  pcboard_new,   // PCBOARD.SYS with ":" at offset 114
  pcboard_old,   // PCBOARD.SYS without it
  callinfo,      // CALLINFO.BBS (Wildcat)
  doorsys,       // DOOR.SYS
  dorinfo,       // DORINFOn.DEF (RBBS / QuickBBS)
  generic,       // GENERIC.SYS
  door32,        // DOOR32.SYS (the caller's line handed over as a descriptor)
};

// DOOR32.SYS line 1: how the caller is connected.
enum class Door32Comm : std::uint8_t {
  local = 0,   // a local visit, no line
  serial = 1,  // line 2 is an open terminal descriptor (a modem)
  telnet = 2,  // line 2 is an open socket that speaks telnet
};

// Which reader a drop-file path needs, chosen from its final path component
// only (either "\" or "/" separates components), case-insensitively:
// a name containing "PCBOARD" is PCBOARD.SYS (the layout is decided when it
// is read, so pcboard_new is returned), then "CALLINFO.BBS", "DORINFO",
// "DOOR32.SYS", "DOOR.SYS", "GENERIC.SYS". `known` is false when none of them matches
// (start-up error 3).
struct DropKindGuess {
  bool known = false;
  DropKind kind = DropKind::pcboard_new;
  char dorinfo_node = ' ';  // DORINFOn: the character after "DORINFO" in the name
};
DropKindGuess drop_kind_from_path(std::string_view path);

// Error numbers of the drop-file readers, as start-up reports them.
enum class DropError : std::uint8_t {
  none = 0,
  open = 1,          // the file cannot be opened
  read = 2,          // cannot be read, or not a usable drop file
  unknown_kind = 3,  // the path names no known drop file
};

struct DropInfo {
  DropKind drop_kind = DropKind::pcboard_new;
  bool screen_on = true;
  bool printer_on = false;
  bool page_bell = false;
  bool caller_alarm = false;
  char sysop_flag = ' ';          // ' ', 'N' (sysop next) or 'X' (exit to DOS after)
  bool error_corrected = false;
  bool caller_ansi = false;
  // caller_ansi, ORed with PCBOARD.SYS byte 128 bit 0 and DOOR.SYS line 39:
  // the starting value of the runtime's graphics switch.
  bool graphics_on = false;
  std::string dte_speed;          // up to 5 characters
  std::string connect_speed;      // up to 5; "Local" for a local visit
  int user_record_number = 0;     // 1-based record in USERS
  std::string first_name;         // up to 15 characters
  std::string full_name;          // up to 25 (words assembled as PCBoard's reader does)
  std::string drop_password;      // up to 12
  int prior_minutes_used = 0;
  std::string logon_time;         // HH:MM
  int minutes_allowed = 0;        // old PCBOARD.SYS layout only
  // The reader stores PCBOARD.SYS's credit value in original_credit and
  // leaves credit_minutes 0 (the start-up move is already done); the
  // runtime counts the minutes it adds in credit_minutes.
  int credit_minutes = 0;         // minutes added during the visit
  int original_credit = 0;        // credit value found in PCBOARD.SYS
  int minutes_left = 0;
  // Decimal node number; " " when the board has no network (old layout, or
  // node byte blank / 0). Nodes above 99 are given in full.
  std::string node_number = " ";
  std::string event_time;         // HH:MM
  bool event_active = false;
  bool event_slide = false;
  int com_port = 0;               // 0 = local
  char com_port_digit = '0';
  std::string security_text;      // up to 5, text kinds only
  int page_length = 0;            // 0 = no paging

  // DOOR32.SYS only.
  Door32Comm door32_comm = Door32Comm::local;
  int door32_handle = -1;         // line 2: the caller's descriptor (serial, telnet); -1 none
  std::string door32_handle_text; // line 2 as written (-1, or not a number at all)
  std::string alias;              // line 7: the name the caller goes by on the board
  int emulation = 0;              // line 10: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 MaxGraphics
  std::string bbs_id;             // line 4: the board's software and version
};

// Decodes a text drop file's bytes (at most the first 4095 are looked at;
// the data ends at the first ^Z). `file_name` is the path or its last
// component (DORINFOn takes n from it). `start_hhmm` is the door's start
// time, stored as logon_time. Text kinds fill `user` only with what the file
// gives; `user` should start as UserRecord{}. Returns read (2) for an empty
// file; unexpected content gives unexpected values, never an error.
[[nodiscard]] DropError decode_text_drop(DropKind kind, std::string_view data,
                                         std::string_view file_name,
                                         std::string_view start_hhmm, DropInfo& drop,
                                         UserRecord& user);

// Opens the file read-only (open: 1), reads up to 4095 bytes (read: 2 on a
// failure or an empty file) and decodes it as above.
// `error_number`, when given, receives the errno of a failed open or read
// (0 for a file that was read but is no usable drop file). With `seen`, the
// file's identity and bytes (up to kDoorSysWriteBackLimit) go there too.
[[nodiscard]] DropError read_text_drop_file(DropKind kind, const std::string& path,
                                            std::string_view start_hhmm, DropInfo& drop,
                                            UserRecord& user, int* error_number = nullptr,
                                            FileSeen* seen = nullptr);

// The DOOR.SYS lines the board reads back after a door.
constexpr std::size_t kDoorSysSecurityLine = 15;
constexpr std::size_t kDoorSysExpirationLine = 25;
// The largest DOOR.SYS the door writes back (a real one is under 1 KiB).
constexpr std::size_t kDoorSysWriteBackLimit = 64 * 1024;

// Changes DOOR.SYS's security level (line 15) to `security_level` and its
// expiration date (line 25) to `expiration_yymmdd` (YYMMDD; "000000" is no
// expiration and is written as 00-00-00), each in the form the line had (its
// separators, a two- or four-digit year), and keeps every other byte of the
// file as it was, line endings included. Empty `expiration_yymmdd`: line 25
// is left alone. The change is made to the bytes the door read (`seen`) and
// goes only into that file: once the new file is written beside it and
// synced, just before the rename, the file at the path must still be the
// same file (device and inode) holding the same bytes; a board that gave the
// node to the next caller meanwhile has put his drop file there, and then
// nothing is written (kChanged, with the reason). The board finds the old
// file or the new one, never half of either. `now` is the file written, for
// an undo with replace_if_unchanged. On any failure the file is unchanged.
[[nodiscard]] CheckedReplace write_back_door_sys(const std::string& path, const FileSeen& seen,
                                                 int security_level,
                                                 std::string_view expiration_yymmdd,
                                                 const WriteFaults& faults = {});
// "" for a write-back that went well, else "not written PATH: why".
std::string describe_write_back(const std::string& path, const CheckedReplace& r);

// The same on the file's bytes: the new content, or nullopt when the file
// lacks one of the two lines (nothing may be added to a file the board reads
// by line number).
[[nodiscard]] std::optional<std::string> patch_door_sys(std::string_view data, int security_level,
                                                        std::string_view expiration_yymmdd);

}  // namespace kestro
