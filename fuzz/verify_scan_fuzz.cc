// A whole VERIFY.FON read the way the door's searches and the purge read it:
// in small blocks (so lines cross block edges), with and without the last
// unterminated line; every line handed out lies inside the file. The
// door's search (which passes over whole entries in its buffer) finds the
// same first number and name line as the rule applied to every line.
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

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
  // Keys the input can hold; the fuzzer's lines of 78 bytes take the
  // whole-entry pass.
  const std::string phone = "813-555-0123", name = "NEW CALLER";
  lseek(fd, 0, SEEK_SET);
  std::optional<uint64_t> phone_at, name_at;
  uint64_t lines = 0;
  (void)scan_verify_fd(fd, [&](std::string_view line, uint64_t number, uint64_t) {
    if (!phone_at && verify_line_phone_is(line, phone)) phone_at = number;
    if (!name_at && verify_line_name_is(line, name)) name_at = number;
    return true;
  }, {}, {}, &lines);
  for (VerifySource source : {VerifySource::kMapped, VerifySource::kRead})
  for (std::size_t block : {std::size_t{256}, std::size_t{4096}}) {
    VerifyScanner scan;
    fuzz::check(
        scan.open("/proc/self/fd/" + std::to_string(fd), phone, name, block, source).ok(),
        "the file opens");
    fuzz::check(scan.scan_until(VerifyKey::kPhone).ok() && scan.scan_until(VerifyKey::kName).ok(),
                "the file searches");
    fuzz::check(scan.phone().has_value() == phone_at.has_value() &&
                    (!phone_at || scan.phone()->line_number == *phone_at),
                "the first line with the number");
    fuzz::check(scan.name().has_value() == name_at.has_value() &&
                    (!name_at || scan.name()->line_number == *name_at),
                "the first line with the name");
    fuzz::check(scan.examined(VerifyKey::kPhone) == phone_at.value_or(lines) &&
                    scan.examined(VerifyKey::kName) == name_at.value_or(lines),
                "the lines each search examined");
  }
  close(fd);
  return 0;
}
