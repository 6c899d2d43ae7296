// PCBOARD.SYS, PCBoard's fixed-layout drop file, in its two layouts, and its
// write-back.
//
// New layout (":" at offset 114, the middle of the event time):
//   off size field                  off size field
//     0   2 screen_on "-1"/" 0"      78   2 original_credit (written back)
//     2   2 printer_on               84  25 full_name (words)
//     4   2 page_bell               109   2 minutes_left (written back)
//     6   2 caller_alarm            111   1 node byte: 1-254 the node;
//     8   1 sysop_flag                       " " or 0 no network; 255 the
//     9   2 error_corrected                  16-bit node in bytes 126-127
//    11   1 graphics "Y"/"N"/"7"             (the 128-byte file's last two)
//    13   5 dte_speed               112   5 event_time HH:MM
//    18   5 connect_speed           117   2 event_active
//    23   2 user_record_number      119   2 event_slide
//    25  15 first_name              125   1 com port digit
//    40  12 drop_password           128   1 bit 0 ORed into graphics
//    54   2 minus prior minutes
//    56   5 logon_time HH:MM
// Old layout: 0-8 as above; 10 connect_speed (4); 14 full_name (25);
//   41 first_name (15); 56 graphics (16-bit, "7E"/0037h = none);
//   58 password (12); 70 record number; 76 MBF seconds allowed;
//   84 logon_time; 119 original_credit (written back); 125 error-corrected.
// Flags are two characters whose first byte's bit 0 gives the value.
//
// The file's bytes stay in a 160-byte buffer (zero-filled, then read) for
// the whole visit; write-back writes exactly as many bytes as were read, so
// a 128-byte file stays 128 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/replacement_file.h"
#include "formats/drop_info.h"

namespace kestro {

constexpr std::size_t kPcboardSysSize = 160;     // the buffer
constexpr std::size_t kPcboardSysMinSize = 126;  // both layouts' offsets fit
constexpr std::size_t kPcboardSysFileSize = 128; // what PCBoard writes

// Offsets used by the write-back.
constexpr std::size_t kPcbScreenOn = 0;
constexpr std::size_t kPcbPrinterOn = 2;
constexpr std::size_t kPcbPageBell = 4;
constexpr std::size_t kPcbCallerAlarm = 6;
constexpr std::size_t kPcbSysopFlag = 8;
constexpr std::size_t kPcbCreditNew = 78;
constexpr std::size_t kPcbCreditOld = 119;
constexpr std::size_t kPcbMinutesLeft = 109;
constexpr std::size_t kPcbLayoutMark = 114;

// The drop file's bytes and what was read of them.
class PcboardSys {
 public:
  PcboardSys() { buf_.fill(0); }
  // Takes up to 160 bytes of file content.
  explicit PcboardSys(Bytes content);

  // Decodes the buffer (kind, flags, caller, node, ...). Errors: read (2)
  // when fewer than 126 bytes were read, when bytes 9-28 are all spaces
  // (a caller already logged off) or the first name starts with a space.
  [[nodiscard]] DropError decode(DropInfo& drop) const;

  bool new_layout() const { return buf_[kPcbLayoutMark] == ':'; }
  std::size_t length() const { return length_; }
  const std::array<std::uint8_t, kPcboardSysSize>& buffer() const { return buf_; }
  // The bytes the write-back writes: exactly length() of them.
  Bytes content() const { return Bytes(buf_.data(), length_); }

  // Write-back fields.
  void set_flag(std::size_t offset, bool on);   // "-1" or " 0"
  void set_sysop_flag(char c) { buf_[kPcbSysopFlag] = static_cast<std::uint8_t>(c); }
  void set_minutes_left(int minutes);           // new layout only; ignored in the old
  void set_credit(int credit);                  // offset 78 new / 119 old
  void blank_caller();                          // bytes 9-127 spaces: a log-off

 private:
  std::array<std::uint8_t, kPcboardSysSize> buf_{};
  std::size_t length_ = 0;
};

// The open drop file of a visit: read-write, denying all sharing (a second
// open of the same file fails), kept open until shut-down.
class PcboardSysFile {
 public:
  PcboardSysFile() = default;
  ~PcboardSysFile();
  PcboardSysFile(const PcboardSysFile&) = delete;
  PcboardSysFile& operator=(const PcboardSysFile&) = delete;

  // Opens (open: 1) and reads up to 160 bytes (read: 2 on a failure or an
  // empty file), then decodes into `drop` (its errors, 2).
  [[nodiscard]] DropError open_and_read(const std::string& path, DropInfo& drop);
  PcboardSys& data() { return data_; }
  const PcboardSys& data() const { return data_; }
  // Writes the buffer's content() at offset 0 in one write. False on a
  // failure or a short write (errno_value() tells why).
  [[nodiscard]] bool write_back();
  void close();
  bool is_open() const { return fd_ >= 0; }
  int errno_value() const { return errno_; }

 private:
  PcboardSys data_;
  int fd_ = -1;
  int errno_ = 0;
};

// Reads the first 128 bytes of a drop file at a Linux path into `out`
// without keeping it open (the display door's way: the file is only read at
// start and patched in place later). The file is opened without blocking and
// must be a regular file. Returns 0, an errno value, or EINVAL when it holds
// fewer than 128 bytes.
[[nodiscard]] int read_pcboard_sys(const std::string& linux_path, PcboardSys& out);

// Bytes to put at one offset of a drop file.
struct PcboardSysPatch {
  std::size_t offset = 0;
  std::string bytes;
};
// What a patch left in the file.
enum class PatchState : std::uint8_t {
  kNotOpened,  // the file could not be opened: nothing was written
  kUnchanged,  // a write, the sync or the read-back failed; the old bytes are back
  kPatched,    // every patch is in the file and synced
  kTorn,       // a write failed and the old bytes could not be put back
};

// Patches a drop file in place: opened read-write, never created and never
// truncated, each patch written with pwrite at its offset, synced, then
// read back and compared, so that a failed or short write is never taken for
// success and the rest of the file keeps its bytes. The bytes the patches
// cover are read first: when a write, the sync or the read-back fails they
// are written back and synced, so the file holds either all of the patches
// or none of them (kTorn only when that too fails). Returns 0 or an errno
// value (EIO when the read-back differs); *state says what the file holds.
// `faults` is the test seam: fail_write_at counts the patches' writes.
[[nodiscard]] int patch_pcboard_sys(const std::string& linux_path,
                                    const std::vector<PcboardSysPatch>& patches,
                                    const WriteFaults& faults = {}, PatchState* state = nullptr);

// Builds a 128-byte new-layout PCBOARD.SYS from `drop` (for sample boards
// and tests): flags, graphics "Y"/"N", speeds, record number, first name,
// password, prior minutes, logon time, credit, full name, minutes left,
// node (1-254 in the byte, larger ones as 255 plus bytes 126-127; " " or
// empty gives a blank byte), event time and flags, com port digit.
std::vector<std::uint8_t> encode_pcboard_sys_new(const DropInfo& drop);

}  // namespace kestro
