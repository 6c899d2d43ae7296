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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sample/sample_board.h"

namespace fs = std::filesystem;
using namespace kestro;

namespace {

bool write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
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

  // NODETALY.DAT: record 0 (system) and node 1, counters zero.
  const std::vector<uint8_t> stats(2 * 77, 0);
  if (const std::string err = write_board_files(out, sample_board()); !err.empty() ||
      !write_file(out / "NODETALY.DAT", stats.data(), stats.size())) {
    std::cerr << "make_sample_board: " << (err.empty() ? "cannot write NODETALY.DAT" : err)
              << " in " << out << "\n";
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
