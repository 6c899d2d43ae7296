// make_sample_board: writes a small PCBoard node directory for trying the
// door at the local console, from nothing but this source tree.
//
//   make_sample_board OUT_DIR SAMPLE_DIR [NODETALY_PROGRAM]
//
// OUT_DIR gets: PCBOARD.SYS (a local visit of the new caller, new layout),
// USERS (record 1 the sysop, record 2 a new caller at level 10), KESTRO.DAT
// (the editor's defaults, callers log "CALLER" beside it, long-distance
// callbacks allowed all day), NODETALY.DAT (the system record and node 1),
// an empty callers log, and copies of SAMPLE_DIR/text and SAMPLE_DIR/fon.
// With NODETALY_PROGRAM it is copied in as NODETALY, where the door looks
// for it (the drop file's directory).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "setup/door_config.h"

namespace fs = std::filesystem;
using namespace kestro;

namespace {

bool write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

UserRecord make_user(const std::string& name, const std::string& city,
                     const std::string& password, int level) {
  UserRecord u;
  u.name = name;
  u.city = city;
  u.password = password;
  u.business_phone = "             ";
  u.home_phone = "813-555-0100 ";
  u.last_date_on = "261222";
  u.last_time_on = "21:30";
  u.expert_mode = 'N';
  u.protocol = 'Z';
  u.last_dir_scan = "261222";
  u.security_level = level;
  u.times_on = 3;
  u.user_page_length = 23;
  u.comment1 = std::string(30, ' ');
  u.comment2 = std::string(30, ' ');
  u.expiration_date = "000000";
  u.delete_flag = 'N';
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_sample_board OUT_DIR SAMPLE_DIR [NODETALY_PROGRAM]\n";
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path sample = argv[2];
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::cerr << "make_sample_board: cannot create " << out << ": " << ec.message() << "\n";
    return 1;
  }
  for (const char* sub : {"text", "fon"}) {
    fs::copy(sample / sub, out / sub,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::cerr << "make_sample_board: cannot copy " << (sample / sub) << ": " << ec.message()
                << "\n";
      return 1;
    }
  }

  std::vector<uint8_t> users;
  for (const UserRecord& u : {make_user("SYSOP", "TAMPA, FL", "PCBOARD", 120),
                              make_user("NEW CALLER", "CLEARWATER, FL", "SECRET", 10)}) {
    const auto raw = encode_user_record(u);
    users.insert(users.end(), raw.begin(), raw.end());
  }

  DropInfo drop;
  drop.screen_on = true;
  drop.caller_ansi = true;
  drop.graphics_on = true;
  drop.dte_speed = "38400";
  drop.connect_speed = "Local";
  drop.user_record_number = 2;
  drop.first_name = "NEW";
  drop.full_name = "NEW CALLER";
  drop.drop_password = "SECRET";
  drop.prior_minutes_used = 5;
  drop.logon_time = "21:30";
  drop.minutes_left = 55;
  drop.node_number = "1";
  drop.event_time = "04:00";
  drop.event_active = false;
  drop.com_port = 0;
  drop.com_port_digit = '0';
  const std::vector<uint8_t> pcboard = encode_pcboard_sys_new(drop);

  DoorConfig cfg = default_door_config();
  cfg.callers_log_path = "CALLER";
  for (auto& day : cfg.ld_time_table) day[0] = LdPeriod{0, 2359};

  // NODETALY.DAT: record 0 (system) and node 1, counters zero.
  std::vector<uint8_t> stats(2 * 77, 0);

  const bool ok = write_file(out / "USERS", users.data(), users.size()) &&
                  write_file(out / "PCBOARD.SYS", pcboard.data(), pcboard.size()) &&
                  write_file(out / "NODETALY.DAT", stats.data(), stats.size()) &&
                  write_file(out / "CALLER", "", 0);
  if (!ok) {
    std::cerr << "make_sample_board: cannot write the board files in " << out << "\n";
    return 1;
  }
  if (ConfigFileResult r = write_door_config((out / "KESTRO.DAT").string(), cfg); !r.ok()) {
    std::cerr << "make_sample_board: cannot write " << (out / "KESTRO.DAT") << "\n";
    return 1;
  }
  if (argc > 3) {
    fs::copy_file(argv[3], out / "NODETALY", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::cerr << "make_sample_board: cannot copy " << argv[3] << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::cout << "sample board written to " << out.string() << "\n";
  return 0;
}
