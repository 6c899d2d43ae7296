// PCBOARD.SYS decoding (both layouts), the write-back fields and the open
// drop file of a visit.
#include "formats/pcboard_sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/share_mode.h"

namespace kestro {
namespace {

bool flag_at(Bytes b, std::size_t off) { return (b[off] & 1) != 0; }

// The full name as PCBoard's readers assemble it: the first word, then up to
// two more, each preceded by one space while the field has characters left.
// Like every text of the file, the name ends at a NUL byte.
std::string name_words(Bytes b, std::size_t off, std::size_t size) {
  std::string out;
  std::size_t pos = 0;
  while (pos < size && b[off + pos] != ' ') out.push_back(static_cast<char>(b[off + pos++]));
  for (int word = 0; word < 2; ++word) {
    if (pos >= size) break;
    out.push_back(' ');
    ++pos;  // the separating space
    while (pos < size && b[off + pos] != ' ') out.push_back(static_cast<char>(b[off + pos++]));
  }
  return cut_at_nul(std::move(out));
}

void decode_new(Bytes b, std::size_t length, DropInfo& d) {
  d.drop_kind = DropKind::pcboard_new;
  d.error_corrected = flag_at(b, 9);
  // "Y" and "N" differ in bit 0; "7" (a 7E1 caller) has bit 0 set but no ANSI.
  d.caller_ansi = b[11] != '7' && (b[11] & 1) != 0;
  d.dte_speed = get_word(b, 13, 5);
  d.connect_speed = get_word(b, 18, 5);
  d.user_record_number = get_u16le(b, 23);
  d.first_name = get_word(b, 25, 15);
  d.drop_password = get_word(b, 40, 12);
  d.prior_minutes_used = -static_cast<int>(get_i16le(b, 54));
  d.logon_time = get_raw(b, 56, 5);
  d.original_credit = get_i16le(b, 78);
  d.credit_minutes = 0;
  d.full_name = name_words(b, 84, 25);
  d.minutes_left = get_i16le(b, 109);
  const std::uint8_t node = b[111];
  if (node == ' ' || node == 0) {
    d.node_number = " ";  // a board without a network
  } else if (node == 255) {
    // Node numbers past 254 are stored as a 16-bit value in bytes 126-127,
    // the last two bytes of the 128-byte file PCBoard writes.
    d.node_number = length >= kPcboardSysFileSize ? std::to_string(get_u16le(b, 126))
                                                  : std::to_string(node);
  } else {
    d.node_number = std::to_string(node);
  }
  d.event_time = get_raw(b, 112, 5);
  d.event_active = flag_at(b, 117);
  d.event_slide = flag_at(b, 119);
  d.com_port_digit = static_cast<char>(b[125]);
  d.com_port = (b[125] >= '0' && b[125] <= '9') ? b[125] - '0' : 0;
  d.graphics_on = d.caller_ansi || (b[128] & 1) != 0;
}

void decode_old(Bytes b, DropInfo& d) {
  d.drop_kind = DropKind::pcboard_old;
  d.connect_speed = get_word(b, 10, 4);
  if (!d.connect_speed.empty() && d.connect_speed[0] == 'L') {
    // The field holds four characters: "Loca" is a local visit, "Local".
    if (d.connect_speed.size() == 4) d.connect_speed.push_back('l');
    d.com_port = 0;
    d.com_port_digit = '0';
  } else {
    d.com_port = 1;
    d.com_port_digit = '1';
  }
  d.full_name = name_words(b, 14, 25);
  d.first_name = get_word(b, 41, 15);
  // A 7E1 caller's "7E" (or "7" and a NUL) has bit 0 set but means no ANSI.
  d.caller_ansi = b[56] != '7' && (get_u16le(b, 56) & 1) != 0;
  d.graphics_on = d.caller_ansi;
  d.drop_password = get_word(b, 58, 12);
  d.user_record_number = get_u16le(b, 70);
  // Whole seconds as a 32-bit number, so that more than 32767 seconds
  // (over nine hours) stays positive.
  d.minutes_allowed = static_cast<int>(mbf_single_to_int(b, 76) / 60);
  d.logon_time = get_raw(b, 84, 5);
  d.original_credit = get_i16le(b, 119);
  d.credit_minutes = 0;
  d.error_corrected = (b[125] & 1) != 0;
  d.node_number = " ";
  d.event_time.clear();
  d.event_active = false;
  d.event_slide = false;
}

}  // namespace

PcboardSys::PcboardSys(Bytes content) {
  buf_.fill(0);
  length_ = std::min(content.size(), kPcboardSysSize);
  // Empty content may come without any pointer: nothing to copy then.
  if (length_ > 0) std::memcpy(buf_.data(), content.data(), length_);
}

DropError PcboardSys::decode(DropInfo& drop) const {
  if (length_ < kPcboardSysMinSize) return DropError::read;
  const Bytes b(buf_);
  DropInfo d;
  d.screen_on = flag_at(b, 0);
  d.printer_on = flag_at(b, 2);
  d.page_bell = flag_at(b, 4);
  d.caller_alarm = flag_at(b, 6);
  d.sysop_flag = static_cast<char>(b[8]);
  bool blank = true;
  for (std::size_t i = 9; i <= 28; ++i) blank = blank && b[i] == ' ';
  if (blank) return DropError::read;  // another door logged the caller off
  if (new_layout()) {
    decode_new(b, length_, d);
  } else {
    decode_old(b, d);
  }
  // The first name's first byte is tested itself: a NUL there gives an
  // empty name, not an unusable file.
  if (b[new_layout() ? 25 : 41] == ' ') return DropError::read;
  drop = std::move(d);
  return DropError::none;
}

void PcboardSys::set_flag(std::size_t offset, bool on) {
  buf_[offset] = on ? '-' : ' ';
  buf_[offset + 1] = on ? '1' : '0';
}

void PcboardSys::set_minutes_left(int minutes) {
  if (!new_layout()) return;  // the old layout's time is never written back
  put_i16le(buf_, kPcbMinutesLeft, static_cast<std::int16_t>(minutes));
}

void PcboardSys::set_credit(int credit) {
  put_i16le(buf_, new_layout() ? kPcbCreditNew : kPcbCreditOld,
            static_cast<std::int16_t>(credit));
}

void PcboardSys::blank_caller() { std::memset(buf_.data() + 9, ' ', 127 - 9 + 1); }

PcboardSysFile::~PcboardSysFile() { close(); }

DropError PcboardSysFile::open_and_read(const std::string& path, DropInfo& drop) {
  close();
  // The node's drop file is ours alone while the door runs.
  const SharedOpen o = dos_open(path, Access::read_write, Share::deny_all);
  if (!o.ok()) {
    errno_ = o.error;
    return DropError::open;
  }
  fd_ = o.fd;
  std::array<std::uint8_t, kPcboardSysSize> tmp{};
  std::size_t got = 0;
  while (got < tmp.size()) {
    const ssize_t n = ::pread(fd_, tmp.data() + got, tmp.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      return DropError::read;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return DropError::read;
  data_ = PcboardSys(Bytes(tmp.data(), got));
  return data_.decode(drop);
}

bool PcboardSysFile::write_back() {
  if (fd_ < 0) return false;
  const Bytes c = data_.content();
  const ssize_t n = ::pwrite(fd_, c.data(), c.size(), 0);
  if (n < 0) {
    errno_ = errno;
    return false;
  }
  if (static_cast<std::size_t>(n) != c.size()) {
    errno_ = 0;
    return false;
  }
  return true;
}

void PcboardSysFile::close() {
  if (fd_ >= 0) dos_close(fd_);
  fd_ = -1;
}

std::vector<std::uint8_t> encode_pcboard_sys_new(const DropInfo& d) {
  std::vector<std::uint8_t> v(kPcboardSysFileSize, ' ');
  const MutableBytes b(v);
  auto flag = [&](std::size_t off, bool on) {
    b[off] = on ? '-' : ' ';
    b[off + 1] = on ? '1' : '0';
  };
  flag(0, d.screen_on);
  flag(2, d.printer_on);
  flag(4, d.page_bell);
  flag(6, d.caller_alarm);
  b[8] = static_cast<std::uint8_t>(d.sysop_flag);
  flag(9, d.error_corrected);
  b[11] = d.caller_ansi ? 'Y' : 'N';
  put_padded(b, 13, 5, d.dte_speed);
  put_padded(b, 18, 5, d.connect_speed);
  put_u16le(b, 23, static_cast<std::uint16_t>(d.user_record_number));
  put_padded(b, 25, 15, d.first_name);
  put_padded(b, 40, 12, d.drop_password);
  put_u16le(b, 52, 0);
  put_i16le(b, 54, static_cast<std::int16_t>(-d.prior_minutes_used));
  put_padded(b, 56, 5, d.logon_time.empty() ? std::string_view("00:00") : d.logon_time);
  std::memset(v.data() + 61, 0, 78 - 61);
  put_i16le(b, 78, static_cast<std::int16_t>(d.original_credit));
  put_padded(b, 84, 25, d.full_name);
  put_i16le(b, 109, static_cast<std::int16_t>(d.minutes_left));
  int node = 0;
  for (char c : d.node_number) {
    if (c >= '0' && c <= '9') node = node * 10 + (c - '0');
  }
  b[126] = 0;
  b[127] = 0;
  if (node == 0) {
    b[111] = ' ';
  } else if (node < 255) {
    b[111] = static_cast<std::uint8_t>(node);
  } else {
    b[111] = 255;
    put_u16le(b, 126, static_cast<std::uint16_t>(node));
  }
  // The ":" at 114 is what marks the new layout, so an empty event time is
  // stored as 00:00.
  put_padded(b, 112, 5, d.event_time.size() == 5 ? std::string_view(d.event_time) : "00:00");
  flag(117, d.event_active);
  flag(119, d.event_slide);
  std::memset(v.data() + 121, 0, 4);
  b[125] = static_cast<std::uint8_t>('0' + (d.com_port >= 0 && d.com_port <= 9 ? d.com_port : 0));
  return v;
}

namespace {

// Opens a regular file without blocking (a FIFO in its place never waits).
// Whatever opens but is no regular file is ENXIO here, a directory opened
// for reading too: EINVAL is a drop file too short to read. (A directory
// cannot be opened for writing: that stays EISDIR.)
int open_regular(const std::string& path, int flags, int& fd) {
  fd = open_regular_file(path, flags);
  if (fd >= 0) return 0;
  if (errno == EINVAL || (errno == EISDIR && (flags & O_ACCMODE) == O_RDONLY)) return ENXIO;
  return errno;
}

int read_at(int fd, std::string& out, std::size_t size, off_t offset) {
  out.assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return 0;
}

}  // namespace

int read_pcboard_sys(const std::string& linux_path, PcboardSys& out) {
  int fd = -1;
  if (const int err = open_regular(linux_path, O_RDONLY, fd); err != 0) return err;
  std::string content;
  const int err = read_at(fd, content, kPcboardSysFileSize, 0);
  ::close(fd);
  if (err != 0) return err;
  if (content.size() < kPcboardSysFileSize) return EINVAL;
  out = PcboardSys(Bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  return 0;
}

int patch_pcboard_sys(const std::string& linux_path, const std::vector<PcboardSysPatch>& patches,
                      const WriteFaults& faults, PatchState* state) {
  PatchState local = PatchState::kNotOpened;
  PatchState& st = state != nullptr ? *state : local;
  st = PatchState::kNotOpened;
  int fd = -1;
  if (const int err = open_regular(linux_path, O_RDWR, fd); err != 0) return err;
  st = PatchState::kUnchanged;
  // What the patches will cover, to put back if they cannot all be written.
  std::vector<std::string> old(patches.size());
  struct stat before {};
  int err = ::fstat(fd, &before) == 0 ? 0 : errno;
  for (std::size_t i = 0; err == 0 && i < patches.size(); ++i)
    err = read_at(fd, old[i], patches[i].bytes.size(), static_cast<off_t>(patches[i].offset));
  if (err != 0) {
    ::close(fd);
    return err;
  }
  int writes = 0;
  for (const PcboardSysPatch& p : patches) {
    if (++writes == faults.fail_write_at) {
      if (faults.short_write)
        (void)pwrite_all(fd, std::string_view(p.bytes).substr(0, p.bytes.size() / 2),
                         static_cast<int64_t>(p.offset));
      err = EIO;
    } else {
      err = pwrite_all(fd, p.bytes, static_cast<int64_t>(p.offset));
    }
    if (err != 0) break;
  }
  if (err == 0 && faults.fail_sync) err = EIO;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  for (std::size_t i = 0; err == 0 && i < patches.size(); ++i) {
    std::string back;
    err = read_at(fd, back, patches[i].bytes.size(), static_cast<off_t>(patches[i].offset));
    if (err == 0 && back != patches[i].bytes) err = EIO;
  }
  if (err == 0) {
    st = PatchState::kPatched;
  } else {
    // Part of the patches may be in the file: the old bytes go back, so the
    // file is as it was and what the program reports is what it holds.
    bool undone = true;
    for (std::size_t i = 0; i < patches.size(); ++i)
      undone = undone && pwrite_all(fd, old[i], static_cast<int64_t>(patches[i].offset)) == 0;
    // A patch past the old end made the file longer: it goes back to its size.
    struct stat now {};
    if (undone && ::fstat(fd, &now) == 0 && now.st_size > before.st_size)
      undone = ::ftruncate(fd, before.st_size) == 0;
    undone = undone && ::fsync(fd) == 0;
    st = undone ? PatchState::kUnchanged : PatchState::kTorn;
  }
  // After the sync and the read-back the bytes are on the disk: a failing
  // close cannot take them back.
  ::close(fd);
  return err;
}

}  // namespace kestro
