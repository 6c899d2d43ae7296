/*
 * Builds a small two-user board in memory and turns it into the files of a node directory.
 * sample_board() gives the data, which a program or test may change before write_board_files()
 * encodes and writes it. sample_pcboard_dat() only returns its text, so writing that file is left
 * to its caller. The drop data, the user records and the configuration refer to one another, so a
 * change in one may need a matching change in another.
 */
#include "sample/sample_board.h"

#include <fstream>
#include <vector>

#include "formats/pcboard_sys.h"

namespace kestro {

namespace {

bool write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

UserRecord sample_user(const std::string& name, const std::string& city, int level,
                       const std::string& password) {
  UserRecord u;
  u.name = name;
  u.city = city;
  u.password = password;
  u.business_phone = "             ";
  u.home_phone = "813-555-0100 ";
  u.last_date_on = "920301";
  u.last_time_on = "21:30";
  u.expert_mode = 'N';
  u.protocol = 'Z';
  u.last_dir_scan = "920301";
  u.security_level = level;
  u.times_on = 3;
  u.user_page_length = 23;
  u.comment1 = std::string(30, ' ');
  u.comment2 = std::string(30, ' ');
  u.expiration_date = "000000";
  u.delete_flag = 'N';
  return u;
}

SampleBoard sample_board() {
  SampleBoard b;
  b.config = default_door_config();
  b.config.callers_log_path = "CALLER";
  // Only the first period of each day is set: 0 to 2359, that is 00:00 to 23:59.
  for (auto& day : b.config.ld_time_table) day[0] = LdPeriod{0, 2359};

  DropInfo& d = b.drop;
  d.screen_on = true;
  d.caller_ansi = true;
  d.graphics_on = true;
  d.dte_speed = "38400";
  d.connect_speed = "Local";
  // Counted from one: record 2 is users[1] below, whose name and default password SECRET match
  // this drop data.
  d.user_record_number = 2;
  d.first_name = "NEW";
  d.full_name = "NEW CALLER";
  d.drop_password = "SECRET";
  d.prior_minutes_used = 5;
  d.logon_time = "07:00";
  d.minutes_left = 55;
  d.node_number = "1";
  d.event_time = "04:00";
  d.event_active = false;
  d.com_port = 0;
  d.com_port_digit = '0';

  b.users = {sample_user("SYSOP", "TAMPA, FL", 120),
             sample_user("NEW CALLER", "CLEARWATER, FL", 10)};
  return b;
}

std::string users_file_bytes(const std::vector<UserRecord>& users) {
  std::string out;
  for (const UserRecord& u : users) {
    const auto raw = encode_user_record(u);
    // No separator goes between records, so at 400 bytes each record 2 starts at byte 400.
    out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
  return out;
}

// Stops at the first failure and leaves the files written so far; `dir` must already exist.
std::string write_board_files(const std::filesystem::path& dir, const SampleBoard& board) {
  const std::vector<uint8_t> pcb = encode_pcboard_sys_new(board.drop);
  if (!write_file(dir / "USERS", users_file_bytes(board.users))) return "cannot write USERS";
  if (!write_file(dir / "PCBOARD.SYS", std::string(pcb.begin(), pcb.end())))
    return "cannot write PCBOARD.SYS";
  if (!write_door_config((dir / "KESTRO.DAT").string(), board.config).ok())
    return "cannot write KESTRO.DAT";
  // The same name as callers_log_path in sample_board(). A log already there is emptied.
  if (!write_file(dir / "CALLER", "")) return "cannot write CALLER";
  return "";
}

std::string sample_pcboard_dat(const std::filesystem::path& dir, const SampleBoard& board) {
  // Line n is lines[n - 1]. Lines left unset still come out as a bare CR LF, which keeps the later
  // line numbers right.
  std::vector<std::string> lines(190);
  lines[0] = "*** PCBoard Version 14.5 data file ***";
  lines[30 - 1] = (dir / "CALLER").string();
  lines[78 - 1] = "0";
  lines[90 - 1] = "0";
  lines[91 - 1] = "1";
  lines[94 - 1] = board.config.bbs_name;
  lines[189 - 1] = "08:00";
  lines[190 - 1] = "22:00";
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace kestro
