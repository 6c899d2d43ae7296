// PCBOARD.DAT as a board may have left it: read from its file only as far
// as the lines asked for, it gives the same lines as the whole text parsed
// at once, and a value is never longer than its width.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "formats/pcboard_dat.h"
#include "fuzz/fuzz_support.h"

namespace {

// One scratch file for the whole run, removed at its end.
const std::string& scratch_path() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string& path = *new std::string([] {
    char tmpl[] = "/tmp/kestro-fuzz-pcboard-dat-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    std::atexit([] { ::unlink(scratch_path().c_str()); });
    return std::string(tmpl);
  }());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  if (size == 0) return 0;
  const std::size_t max_lines = data[0];  // 0: every line
  const std::string_view content = fuzz::text(data + 1, size - 1);
  PcboardDat parsed;
  parsed.parse(content, max_lines);

  const std::string& path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  fuzz::check(f != nullptr, "the scratch file opens");
  fuzz::check(std::fwrite(content.data(), 1, content.size(), f) == content.size(),
              "the scratch file is written");
  std::fclose(f);
  PcboardDat loaded;
  fuzz::check(loaded.load(path, max_lines) == 0, "the file loads");
  fuzz::check(loaded.line_count() == parsed.line_count(), "as many lines from the file");
  if (max_lines != 0) fuzz::check(loaded.line_count() <= max_lines, "no more lines than asked");
  for (std::size_t n = 0; n <= parsed.line_count() + 1; ++n) {
    fuzz::check(loaded.line(n) == parsed.line(n), "the same line from the file");
    fuzz::check(loaded.line(n).find('\n') == std::string_view::npos, "no LF inside a line");
    fuzz::check(parsed.value(n, 5).size() <= 5, "a value is cut to its width");
  }
  return 0;
}
