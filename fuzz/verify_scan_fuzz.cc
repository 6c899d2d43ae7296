// A whole VERIFY.FON read the way the door's searches and the purge read it:
// in small blocks (so lines cross block edges), with and without the last
// unterminated line; every line handed out lies inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include "formats/verify_fon.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  const int fd = memfd_create("verify.fon", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write_all(fd, fuzz::text(data, size)) != 0) {
    close(fd);
    return 0;
  }
  for (bool last : {false, true}) {
    lseek(fd, 0, SEEK_SET);
    VerifyScanOptions options;
    options.block_size = 256;
    options.include_unterminated_last = last;
    uint64_t bytes = 0;
    const VerifyReadStatus st = scan_verify_fd(
        fd,
        [&](std::string_view line, uint64_t, uint64_t offset) {
          fuzz::check(offset + line.size() <= size, "a line lies inside the file");
          bytes += line.size();
          (void)parse_verify_line(line);
          return true;
        },
        options);
    fuzz::check(st.ok(), "a readable file scans");
    fuzz::check(bytes <= size, "no byte is handed out twice");
  }
  close(fd);
  return 0;
}
