// The sample board: one description of a small PCBoard node (record 1 the
// sysop, record 2 a new caller at level 10 on a local visit, the editor's
// default configuration with the callers log "CALLER" beside it and
// long-distance callbacks allowed all day), used by kestro-sample-board for
// the demo and by the tests that run whole visits on a board of their own,
// which change what they need before writing it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/drop_info.h"
#include "formats/users_record.h"
#include "formats/door_config.h"

namespace kestro {

struct SampleBoard {
  DoorConfig config;
  DropInfo drop;                  // PCBOARD.SYS, new layout
  std::vector<UserRecord> users;  // USERS, record 1 first
};

// A USERS record as PCBoard leaves it for a caller who has been on before.
UserRecord sample_user(const std::string& name, const std::string& city, int level,
                       const std::string& password = "SECRET");
SampleBoard sample_board();
// The USERS file of `users`: 400 bytes each, record 1 first.
std::string users_file_bytes(const std::vector<UserRecord>& users);
// Writes USERS, PCBOARD.SYS, KESTRO.DAT and an empty callers log CALLER into
// `dir`. Returns "" or what could not be written.
std::string write_board_files(const std::filesystem::path& dir, const SampleBoard& board);

// The node's PCBOARD.DAT for a board in `dir` (an absolute path): 190 lines
// ended by CR LF, empty but for those MACDSP reads: 30 the callers log
// (dir/CALLER), 47 the log-off screen (none), 78 no exit to DOS ("0"), 90 a
// single-node system ("0"), 91 the node (1), 94 the board's name (the
// configuration's), 189 and 190 the sysop's hours (08:00 to 22:00). Lines
// 158 and 159 (a non-standard port's IRQ and address) are left empty.
std::string sample_pcboard_dat(const std::filesystem::path& dir, const SampleBoard& board);

}  // namespace kestro
