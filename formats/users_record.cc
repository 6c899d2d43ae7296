// USERS record decoding, field patches and the exit write-back under a
// record lock.
#include "formats/users_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/replacement_file.h"
#include "platform/file_lock.h"
#include "platform/share_mode.h"

namespace kestro {
namespace {

// Indexed by the numeric value of UserField, so the rows must stay in the enum's order. Each row
// starts where the one before it ends: business_phone at 61 is 13 wide, which puts home_phone at
// 74. The last_read entries have no row; user_field_place computes theirs.
constexpr std::array<UserFieldPlace, static_cast<std::size_t>(UserField::last_read_first)>
    kPlaces = {{
        {0, 25},    // name
        {25, 24},   // city
        {49, 12},   // password
        {61, 13},   // business_phone
        {74, 13},   // home_phone
        {87, 6},    // last_date_on
        {93, 5},    // last_time_on
        {98, 1},    // expert_mode
        {99, 1},    // protocol
        {100, 1},   // user_flags
        {101, 6},   // last_dir_scan
        {107, 1},   // security_level
        {108, 2},   // times_on
        {110, 1},   // user_page_length
        {111, 2},   // uploads
        {113, 2},   // downloads
        {115, 8},   // downloaded_today
        {123, 30},  // comment1
        {153, 30},  // comment2
        {183, 2},   // elapsed_today
        {185, 6},   // expiration_date
        {191, 1},   // expired_security
        {192, 1},   // last_conference
        {193, 5},   // conf_registered
        {198, 5},   // conf_expired
        {203, 5},   // conf_selected
        {208, 8},   // total_downloaded
        {216, 8},   // total_uploaded
        {224, 1},   // delete_flag
    }};
constexpr std::size_t kLastReadOffset = 225;
// 225 + 4 * 40 + 15 = 400: the last_read table and the 15 undecoded bytes must exactly fill the
// rest of the record, so a changed entry count or offset stops the build.
static_assert(kLastReadOffset + 4 * kLastReadEntries + 15 == kUsersRecordSize);

// A text up to its NUL (or its width), space-padded to the field's width.
void put_text_field(MutableBytes raw, UserFieldPlace p, const std::string& s) {
  // Without a NUL, find gives npos and substr takes the whole text. With one, whatever follows it
  // is dropped, so "ANN\0LEE" is stored as ANN and spaces.
  const std::size_t nul = s.find('\0');
  put_padded(raw, p.offset, p.size, std::string_view(s).substr(0, nul));
}

template <std::size_t N>
void put_array(MutableBytes raw, UserFieldPlace p, const std::array<std::uint8_t, N>& a) {
  // Bounded by both sizes, so an array that is longer than its field cannot run into the next
  // field.
  std::memcpy(raw.data() + p.offset, a.data(), std::min(N, p.size));
}

template <std::size_t N>
std::array<std::uint8_t, N> get_array(Bytes raw, std::size_t off) {
  // There is no bounds check here: raw must hold at least off + N bytes.
  std::array<std::uint8_t, N> a{};
  std::memcpy(a.data(), raw.data() + off, N);
  return a;
}

}  // namespace

UserFieldPlace user_field_place(UserField f) {
  const auto i = static_cast<std::size_t>(f);
  if (i < kPlaces.size()) return kPlaces[i];
  // Enum values past the table are last_read entries of four bytes each. The first, value 29,
  // lands at 225; value 31 gives 225 + 4 * 2 = 233. f must be below UserField::count.
  return {kLastReadOffset + 4 * (i - kPlaces.size()), 4};
}

// The offsets are written out here a second time, apart from kPlaces, which the encoding side
// uses. A field that moves must be changed in both, or a decoded value would be patched back at
// another place. r must hold the full 400 bytes.
UserRecord decode_user_record(Bytes r) {
  UserRecord u;
  u.name = get_trimmed(r, 0, 25);
  u.city = get_trimmed(r, 25, 24);
  u.password = get_trimmed(r, 49, 12);
  u.business_phone = get_raw(r, 61, 13);
  u.home_phone = get_raw(r, 74, 13);
  u.last_date_on = get_raw(r, 87, 6);
  u.last_time_on = get_raw(r, 93, 5);
  u.expert_mode = static_cast<char>(r[98]);
  u.protocol = static_cast<char>(r[99]);
  u.user_flags = r[100];
  u.last_dir_scan = get_raw(r, 101, 6);
  u.security_level = r[107];
  u.times_on = get_u16le(r, 108);
  u.user_page_length = r[110];
  u.uploads = get_u16le(r, 111);
  u.downloads = get_u16le(r, 113);
  u.downloaded_today = get_array<8>(r, 115);
  u.comment1 = get_raw(r, 123, 30);
  u.comment2 = get_raw(r, 153, 30);
  u.elapsed_today = get_u16le(r, 183);
  u.expiration_date = get_raw(r, 185, 6);
  u.expired_security = r[191];
  u.last_conference = r[192];
  u.conf_registered = get_array<5>(r, 193);
  u.conf_expired = get_array<5>(r, 198);
  u.conf_selected = get_array<5>(r, 203);
  u.total_downloaded = get_array<8>(r, 208);
  u.total_uploaded = get_array<8>(r, 216);
  u.delete_flag = static_cast<char>(r[224]);
  for (int i = 0; i < kLastReadEntries; ++i)
    u.last_read[static_cast<std::size_t>(i)] =
        get_array<4>(r, kLastReadOffset + 4 * static_cast<std::size_t>(i));
  return u;
}

UserRecord decode_old_user_record(Bytes r) {
  UserRecord u;
  u.name = get_trimmed(r, 0, 25);
  u.city = get_trimmed(r, 25, 24);
  u.password = get_trimmed(r, 49, 12);
  u.business_phone = get_raw(r, 61, 13);
  u.home_phone = get_raw(r, 74, 13);
  const std::string date = get_raw(r, 87, 8);  // MM-DD-YY
  // Reorders MM-DD-YY into the YYMMDD of the new layout: "03-02-92" becomes "920302". The stored
  // date is eight bytes instead of six, which is why the time and the three single bytes after it
  // sit two places later than in a 400-byte record.
  u.last_date_on = date.substr(6, 2) + date.substr(0, 2) + date.substr(3, 2);
  u.last_time_on = get_raw(r, 95, 5);
  u.expert_mode = static_cast<char>(r[100]);
  u.protocol = static_cast<char>(r[101]);
  u.user_flags = r[102];
  return u;
}

// Patches the field in place and reports whether its bytes differ from what raw held just before
// this call. That is not the same as differing from the record as read, which
// RawUserRecord::update works out for itself.
bool put_user_field(const UserRecord& u, UserField f, MutableBytes raw) {
  const UserFieldPlace p = user_field_place(f);
  // 30 bytes is the width of the widest fields, the two comments. A wider field would need a
  // larger buffer, since p.size bytes are copied into it.
  std::array<std::uint8_t, 30> before{};
  std::memcpy(before.data(), raw.data() + p.offset, p.size);
  // Only the low eight bits of the int are kept, so a security_level of 300 would be stored as 44.
  // The word helper likewise keeps sixteen bits: 70000 becomes 4464.
  auto byte = [&](int v) { raw[p.offset] = static_cast<std::uint8_t>(v); };
  auto word = [&](int v) { put_u16le(raw, p.offset, static_cast<std::uint16_t>(v)); };
  switch (f) {
    case UserField::name: put_text_field(raw, p, u.name); break;
    case UserField::city: put_text_field(raw, p, u.city); break;
    case UserField::password: put_text_field(raw, p, u.password); break;
    case UserField::business_phone: put_text_field(raw, p, u.business_phone); break;
    case UserField::home_phone: put_text_field(raw, p, u.home_phone); break;
    case UserField::comment1: put_text_field(raw, p, u.comment1); break;
    case UserField::comment2: put_text_field(raw, p, u.comment2); break;
    // Fixed-width character fields go byte for byte; a shorter text is
    // filled with spaces.
    case UserField::last_date_on: put_padded(raw, p.offset, p.size, u.last_date_on); break;
    case UserField::last_time_on: put_padded(raw, p.offset, p.size, u.last_time_on); break;
    case UserField::last_dir_scan: put_padded(raw, p.offset, p.size, u.last_dir_scan); break;
    case UserField::expiration_date:
      put_padded(raw, p.offset, p.size, u.expiration_date);
      break;
    case UserField::expert_mode: byte(u.expert_mode); break;
    case UserField::protocol: byte(u.protocol); break;
    case UserField::user_flags: byte(u.user_flags); break;
    case UserField::security_level: byte(u.security_level); break;
    case UserField::user_page_length: byte(u.user_page_length); break;
    case UserField::expired_security: byte(u.expired_security); break;
    case UserField::last_conference: byte(u.last_conference); break;
    case UserField::delete_flag: byte(u.delete_flag); break;
    case UserField::times_on: word(u.times_on); break;
    case UserField::uploads: word(u.uploads); break;
    case UserField::downloads: word(u.downloads); break;
    case UserField::elapsed_today: word(u.elapsed_today); break;
    case UserField::downloaded_today: put_array(raw, p, u.downloaded_today); break;
    case UserField::conf_registered: put_array(raw, p, u.conf_registered); break;
    case UserField::conf_expired: put_array(raw, p, u.conf_expired); break;
    case UserField::conf_selected: put_array(raw, p, u.conf_selected); break;
    case UserField::total_downloaded: put_array(raw, p, u.total_downloaded); break;
    case UserField::total_uploaded: put_array(raw, p, u.total_uploaded); break;
    default: {
      // The last_read entries have no case of their own and arrive here as 0 to 39.
      // UserField::count itself gives 40 and is turned away with raw untouched.
      const auto i = static_cast<int>(f) - static_cast<int>(UserField::last_read_first);
      if (i < 0 || i >= kLastReadEntries) return false;
      put_array(raw, p, u.last_read[static_cast<std::size_t>(i)]);
      break;
    }
  }
  return std::memcmp(before.data(), raw.data() + p.offset, p.size) != 0;
}

std::array<std::uint8_t, kUsersRecordSize> encode_user_record(const UserRecord& rec) {
  std::array<std::uint8_t, kUsersRecordSize> raw{};
  // Whether a field changed against the zeroed buffer does not matter here, so the result is
  // dropped. No field covers bytes 385-399, so they keep their zeros.
  for (int f = 0; f < static_cast<int>(UserField::count); ++f)
    (void)put_user_field(rec, static_cast<UserField>(f), raw);
  return raw;
}

RawUserRecord::RawUserRecord(Bytes raw400) {
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes. Shorter input leaves zeros at the end, and longer input is cut at 400.
  if (!raw400.empty())
    std::memcpy(as_read_.data(), raw400.data(), std::min(raw400.size(), kUsersRecordSize));
  bytes_ = as_read_;
}

void RawUserRecord::update(const UserRecord& rec, UserField f) {
  (void)put_user_field(rec, f, bytes_);
  const UserFieldPlace p = user_field_place(f);
  // Compared with the bytes as read, not with the previous patch. If times_on was read as 12, set
  // to 13 and then back to 12, both calls alter bytes_, but the second clears the mark and the
  // record counts as unchanged again.
  changed_[static_cast<std::size_t>(f)] =
      std::memcmp(bytes_.data() + p.offset, as_read_.data() + p.offset, p.size) != 0;
}

void RawUserRecord::restore_read_bytes_to(MutableBytes fresh) const {
  for (std::size_t i = 0; i < changed_.size(); ++i) {
    if (!changed_[i]) continue;
    const UserFieldPlace p = user_field_place(static_cast<UserField>(i));
    std::memcpy(fresh.data() + p.offset, as_read_.data() + p.offset, p.size);
  }
  // Done whether or not user_flags is marked as changed, because apply_changes_to sets bit 0 of
  // this byte in every case.
  fresh[kUserFlagsOffset] = as_read_[kUserFlagsOffset];
}

void RawUserRecord::apply_changes_to(MutableBytes fresh) const {
  for (std::size_t i = 0; i < changed_.size(); ++i) {
    if (!changed_[i]) continue;
    const UserFieldPlace p = user_field_place(static_cast<UserField>(i));
    std::memcpy(fresh.data() + p.offset, bytes_.data() + p.offset, p.size);
  }
  // Must follow the loop: if user_flags is itself a changed field, its copied byte would otherwise
  // overwrite the bit. The OR keeps the other bits, so 0x04 becomes 0x05.
  fresh[kUserFlagsOffset] |= kUserFlagChanged;
}

UsersFile::~UsersFile() { close(); }

UsersFile::UsersFile(UsersFile&& other) noexcept : fd_(other.fd_), errno_(other.errno_) {
  // Ownership of the descriptor moves. Without this the destructor of the moved-from object would
  // close a descriptor still in use here.
  other.fd_ = -1;
}

UsersFile& UsersFile::operator=(UsersFile&& other) noexcept {
  // Moving an object onto itself would otherwise close its own descriptor and then lose it.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    errno_ = other.errno_;
    other.fd_ = -1;
  }
  return *this;
}

UsersError UsersFile::open(const std::string& path) {
  // Drops a file opened earlier, so its descriptor does not leak. If the new open fails, the
  // object is left closed.
  close();
  // Shared: the BBS and the other nodes keep the user file open too.
  const SharedOpen o = dos_open(path, Access::read_write, Share::deny_none);
  if (!o.ok()) {
    errno_ = o.error;
    return UsersError::open;
  }
  fd_ = o.fd;
  return UsersError::none;
}

void UsersFile::close() {
  if (fd_ >= 0) dos_close(fd_);
  // Marks the object as closed, so a second close, or the destructor after an explicit one, does
  // nothing.
  fd_ = -1;
}

namespace {

// Reads exactly size bytes at off; false on an error or end of file first.
bool read_exact(int fd, std::uint8_t* p, std::size_t size, off_t off, int& err) {
  // pread may return fewer bytes than asked for, so the loop continues from where it stopped. It
  // also leaves the descriptor's file position alone.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, p + got, size - got, off + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      // Zero tells the end of the file apart from a real read error, which leaves its errno here.
      err = 0;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UsersError UsersFile::read_record(int record_number, std::size_t record_size,
                                  std::vector<std::uint8_t>& out) {
  if (fd_ < 0) return UsersError::open;
  if (record_number < 1) return UsersError::seek;  // the position would be negative
  // Record 3 starts at 800 with 400-byte records and at 512 with the old 256-byte ones. The cast
  // comes before the multiplication, so the product is computed as off_t rather than int.
  const off_t off = static_cast<off_t>(record_number - 1) * static_cast<off_t>(record_size);
  // On a failed read, out still has record_size bytes, partly filled or zero, so the result must
  // be checked before out is used.
  out.assign(record_size, 0);
  if (!read_exact(fd_, out.data(), record_size, off, errno_)) return UsersError::read;
  return UsersError::none;
}

// Shared by write_back and restore, which differ only in what change does to the fresh copy. The
// early returns before the lock touch nothing in the file. Once the lock is held, each path runs
// on to the single unlock at the end, so no return may be added in between without releasing it.
template <typename Change>
UserWriteResult UsersFile::rewrite_record(int record_number, const RawUserRecord& rec,
                                          Clock& clock, int max_wait_ms, Change change) {
  if (record_number == 1) return UserWriteResult::record_one;
  if (!rec.is_changed()) return UserWriteResult::not_changed;
  if (fd_ < 0 || record_number < 1) return UserWriteResult::io_error;
  const off_t off = static_cast<off_t>(record_number - 1) * static_cast<off_t>(kUsersRecordSize);
  switch (lock_region(fd_, off, kUsersRecordSize, LockKind::exclusive, clock, max_wait_ms)) {
    case LockResult::locked: break;
    case LockResult::timed_out: return UserWriteResult::lock_timed_out;
    // errno is saved at once, before another call can overwrite it.
    case LockResult::failed: errno_ = errno; return UserWriteResult::io_error;
  }
  // One write of the 400 bytes, synced and read back; 0 or the errno (-1:
  // written but read back otherwise, or short with no reason given).
  auto put = [&](const std::array<std::uint8_t, kUsersRecordSize>& bytes) -> int {
    if (const int err = write_step(steps_, "write the USERS record"); err != 0) return err;
    ssize_t n;
    do {
      n = ::pwrite(fd_, bytes.data(), bytes.size(), off);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // A short write sets no errno, hence -1, which the caller below turns into an errno_ of 0.
    if (static_cast<std::size_t>(n) != bytes.size()) return -1;
    if (const int err = write_step(steps_, "fdatasync USERS"); err != 0) return err;
    int rc;
    do {
      rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    std::array<std::uint8_t, kUsersRecordSize> check{};
    int err = 0;
    if (!read_exact(fd_, check.data(), check.size(), off, err)) return err != 0 ? err : -1;
    return check == bytes ? 0 : -1;
  };
  UserWriteResult result = UserWriteResult::written;
  std::array<std::uint8_t, kUsersRecordSize> found{};
  // Read only after the lock is held, so that the name check and the patch work on the record as
  // it stands now, not on the copy from the start of the visit.
  if (!read_exact(fd_, found.data(), found.size(), off, errno_)) {
    result = UserWriteResult::io_error;
  } else if (std::memcmp(found.data(), rec.as_read().data(), kUserNameSize) != 0) {
    // The record was given to another user meanwhile; the door's changes
    // belong to the caller, not to him.
    result = UserWriteResult::name_changed;
  } else {
    // Patched in a copy, because found must keep the original bytes for putting the record back if
    // the write fails.
    std::array<std::uint8_t, kUsersRecordSize> fresh = found;
    change(MutableBytes(fresh.data(), fresh.size()));
    if (const int err = put(fresh); err != 0) {
      // Keeps the reason for the first failure; if putting the record back fails too, only the
      // result changes, to io_error_torn.
      errno_ = err > 0 ? err : 0;
      // Part of it, or all of it, may stand (a sync that failed says
      // nothing of what reached the disk): the record goes back to what it
      // held, so that what the door reports is what the file holds.
      result = put(found) == 0 ? UserWriteResult::io_error : UserWriteResult::io_error_torn;
    }
  }
  unlock_region(fd_, off, kUsersRecordSize);
  return result;
}

UserWriteResult UsersFile::write_back(int record_number, const RawUserRecord& rec, Clock& clock,
                                      int max_wait_ms) {
  return rewrite_record(record_number, rec, clock, max_wait_ms,
                        [&](MutableBytes fresh) { rec.apply_changes_to(fresh); });
}

// Works from the change marks in rec, so rec must be the one given to write_back, with no update
// since. Fields outside those marks keep what the file holds now, including changes other nodes
// made after the write-back.
UserWriteResult UsersFile::restore(int record_number, const RawUserRecord& rec, Clock& clock,
                                   int max_wait_ms) {
  return rewrite_record(record_number, rec, clock, max_wait_ms, [&](MutableBytes fresh) {
    rec.restore_read_bytes_to(fresh);
  });
}

}  // namespace kestro
