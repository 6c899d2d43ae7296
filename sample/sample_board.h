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

}  // namespace kestro
