// Fixtures for the purge tests: USERS records built by hand, and the shared
// files' helpers (a temporary board directory, VERIFY.FON lines built by
// hand, a clock for processes that really contend for a lock, another
// process appending) from formats/test_files.h.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/test_files.h"

namespace kestro::purge_testing {

using testing::AppendingProcess;
using testing::fon_line;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::YieldClock;

// A 400-byte USERS record: the name space-padded to 25 bytes at offset 0,
// then a city and filler so the name field is all the purge reads.
inline std::string user_record(const std::string& name) {
  std::string rec(400, '\0');
  std::string field = name.substr(0, 25);
  field.resize(25, ' ');
  rec.replace(0, 25, field);
  rec.replace(25, 24, "TAMPA, FL               ");
  return rec;
}

}  // namespace kestro::purge_testing
