// VERIFY.FON: the line codec and the block-read searches.
#include "formats/verify_fon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/bytes.h"
#include "platform/file_io.h"

namespace kestro {
namespace {

constexpr const auto& kDayNames = kVerifyDayNames;
constexpr const auto& kMonthNames = kVerifyMonthNames;
constexpr std::string_view kStampPrefix = kVerifyStampPrefix;
static_assert(kStampPrefix.size() + kVerifyDateTimeSize == kVerifyStampSize);

// A field as the line stores it: cut or blank-padded to its width, with no
// control byte that could end the line inside it.
std::string fit(std::string_view s, std::size_t width) {
  std::string out = blank_control_bytes(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// The line without its terminator (LF, CR LF).
std::string_view line_body(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

int two_digits(std::string_view s, std::size_t at) {
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The phone rule of verify_line_phone_is, inlined for the scan: the number
// stands in the first 12 bytes, before the line's terminator.
inline bool phone_at_start(std::string_view line, const std::string& phone) {
  if (line.size() < kVerifyPhoneSize + 2) {
    std::size_t body = line.size();
    if (body > 0 && line[body - 1] == '\n') --body;
    if (body > 0 && line[body - 1] == '\r') --body;
    if (body < kVerifyPhoneSize) return false;
  }
  uint64_t a, b;
  uint32_t c, d;
  std::memcpy(&a, line.data(), 8);
  std::memcpy(&b, phone.data(), 8);
  std::memcpy(&c, line.data() + 8, 4);
  std::memcpy(&d, phone.data() + 8, 4);
  return ((a ^ b) | (c ^ d)) == 0;
}

// The name rule: most lines differ in the name's first character.
inline bool name_field_is(std::string_view line, const std::string& name) {
  return line.size() > kVerifyNameOffset && line[kVerifyNameOffset] == name[0] &&
         verify_line_name(line) == name;
}

// The same rule without a call per line, whatever the names: the field's 25
// bytes are compared with the name padded with spaces in one vector pass
// (two 16-byte compares cover columns 13-44), and the bytes after the name
// must be blanks (a space, or TAB, LF, VT, FF, CR).
class NameFieldMatch {
 public:
  explicit NameFieldMatch(const std::string& name) : name_(name) {
    fast_ = !name.empty() && name.size() <= kVerifyNameSize;
    std::memset(key_, ' ', sizeof key_);
    std::memcpy(key_, name.data(), std::min(name.size(), kVerifyNameSize));
    const auto len = static_cast<uint32_t>(std::min(name.size(), kVerifyNameSize));
    need_equal_ = (uint32_t{1} << len) - 1;
    need_blank_ = ((uint32_t{1} << kVerifyNameSize) - 1) & ~need_equal_;
  }

  bool operator()(std::string_view line) const {
#if defined(__SSE2__)
    // 32 bytes from column 13 lie inside any line of 45 bytes or more (a
    // whole entry has 78), and the field then lies before its terminator.
    if (fast_ && line.size() >= kVerifyNameOffset + 32) {
      const char* p = line.data() + kVerifyNameOffset;
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i key_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_));
      const __m128i key_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_ + 16));
      const uint32_t equal = mask(_mm_cmpeq_epi8(lo, key_lo), _mm_cmpeq_epi8(hi, key_hi));
      // TAB to CR: b - 9 <= 4 as unsigned bytes. Worked out for every line,
      // with no branch on the bytes, so that lines that begin as the name
      // does cost what the others do.
      const __m128i nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4);
      const __m128i clo = _mm_sub_epi8(lo, nine), chi = _mm_sub_epi8(hi, nine);
      const uint32_t control = mask(_mm_cmpeq_epi8(_mm_min_epu8(clo, four), clo),
                                    _mm_cmpeq_epi8(_mm_min_epu8(chi, four), chi));
      const uint32_t missing = (~equal & need_equal_) | (~(equal | control) & need_blank_);
      return missing == 0;
    }
#endif
    return name_field_is(line, name_);
  }

  // For a pass of its own: whether the vector compare applies, the name
  // padded with spaces to 32 bytes, and the columns that must equal it and
  // those that may be blanks instead.
  bool fast() const { return fast_; }
  const char* key() const { return key_; }
  uint32_t need_equal() const { return need_equal_; }
  uint32_t need_blank() const { return need_blank_; }

 private:
#if defined(__SSE2__)
  static uint32_t mask(__m128i lo, __m128i hi) {
    return static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
           (static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16);
  }
#endif
  const std::string& name_;
  bool fast_ = false;
  char key_[32];
  uint32_t need_equal_ = 0, need_blank_ = 0;
};

// A whole entry starts at `p`: its 78th byte is an LF and none of the 77
// before it is (what the line reader would hand out as one 78-byte line).
// `p` must have 78 bytes.
inline bool whole_entry_at(const char* p) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  auto at = [&](std::size_t i) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf);
  };
  // Bytes 0-63, then 61-76.
  const __m128i any =
      _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(_mm_or_si128(at(32), at(48)), at(61)));
  return (_mm_movemask_epi8(any) == 0) & (p[kVerifyLineSize - 1] == '\n');
#else
  return p[kVerifyLineSize - 1] == '\n' && std::memchr(p, '\n', kVerifyLineSize - 1) == nullptr;
#endif
}

// How many of the `count` 78-byte stretches from `data` are whole entries
// that hold neither key being tested: the lines a search may pass over
// without handing them out one by one. Stops at the first that is not one.
// 16-byte compares (plain code where there is no SSE2).
std::size_t entries_to_pass_sse2(const char* data, std::size_t count, bool test_phone,
                                 const std::string& phone, bool test_name,
                                 const NameFieldMatch& name_matches) {
  std::size_t k = 0;
  for (; k < count; ++k) {
    const char* p = data + k * kVerifyLineSize;
    const std::string_view line(p, kVerifyLineSize);
    // Worked out whole for every line, one branch on the result.
    bool stop = !whole_entry_at(p);
    if (test_phone) stop |= phone_at_start(line, phone);
    if (test_name) stop |= name_matches(line);
    if (stop) break;
  }
  return k;
}

#if defined(__x86_64__)
// The same with 32-byte compares: four loads an entry. Bytes 0-31, 32-63 and
// 46-77 hold every line feed of the entry (byte 77 is the top bit of the
// third), bytes 0-11 of the first are the number, and a load from column 13
// holds the name field.
__attribute__((target("avx2"))) inline __m256i load(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline uint32_t bits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

__attribute__((target("avx2"))) std::size_t entries_to_pass_avx2(
    const char* data, std::size_t count, bool test_phone, const std::string& phone,
    bool test_name, const NameFieldMatch& name) {
  char phone_key[32] = {};
  std::memcpy(phone_key, phone.data(), std::min(phone.size(), kVerifyPhoneSize));
  const __m256i lf = _mm256_set1_epi8('\n'), nine = _mm256_set1_epi8(9), four = _mm256_set1_epi8(4);
  const __m256i phone_v = load(phone_key), name_v = load(name.key());
  const uint32_t phone_bits = test_phone ? (uint32_t{1} << kVerifyPhoneSize) - 1 : 0;
  // A name key not tested asks for no column: it never matches.
  const uint32_t need_equal = test_name ? name.need_equal() : ~uint32_t{0};
  const uint32_t need_blank = test_name ? name.need_blank() : 0;
  std::size_t k = 0;
  for (; k < count; ++k) {
    const char* p = data + k * kVerifyLineSize;
    const __m256i a = load(p), b = load(p + 32), c = load(p + 46), n = load(p + kVerifyNameOffset);
    const uint32_t c_lf = bits(_mm256_cmpeq_epi8(c, lf));
    const bool broken = ((bits(_mm256_cmpeq_epi8(a, lf)) | bits(_mm256_cmpeq_epi8(b, lf)) |
                          (c_lf & 0x7fffffffu)) != 0) |
                        ((c_lf >> 31) == 0);
    const bool phone_here =
        test_phone & ((bits(_mm256_cmpeq_epi8(a, phone_v)) & phone_bits) == phone_bits);
    const uint32_t equal = bits(_mm256_cmpeq_epi8(n, name_v));
    const __m256i shifted = _mm256_sub_epi8(n, nine);
    const uint32_t control = bits(_mm256_cmpeq_epi8(_mm256_min_epu8(shifted, four), shifted));
    const bool name_here =
        ((~equal & need_equal) | (~(equal | control) & need_blank)) == 0;
    if (broken | phone_here | name_here) break;
  }
  return k;
}
#endif

using EntryPass = std::size_t (*)(const char*, std::size_t, bool, const std::string&, bool,
                                  const NameFieldMatch&);

EntryPass widest_entry_pass() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return entries_to_pass_avx2;
#endif
  return entries_to_pass_sse2;
}

EntryPass g_entry_pass = widest_entry_pass();

std::size_t entries_to_pass(const char* data, std::size_t count, bool test_phone,
                            const std::string& phone, bool test_name,
                            const NameFieldMatch& name_matches) {
  // The vector compare covers names of up to 25 characters; a longer one
  // never matches a field and is left to the general pass.
  if (test_name && !name_matches.fast())
    return entries_to_pass_sse2(data, count, test_phone, phone, test_name, name_matches);
  return g_entry_pass(data, count, test_phone, phone, test_name, name_matches);
}

}  // namespace

bool use_verify_entry_pass(VerifyEntryPass pass) {
  g_entry_pass = pass == VerifyEntryPass::kSse2 ? entries_to_pass_sse2 : widest_entry_pass();
  return pass == VerifyEntryPass::kSse2 || g_entry_pass != entries_to_pass_sse2;
}

bool is_name_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_name_blanks(std::string_view s) {
  while (!s.empty() && is_name_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string VerifyEntry::line() const {
  std::string out;
  out.reserve(kVerifyLineSize);
  out += fit(phone, kVerifyPhoneSize);
  out += ' ';
  out += fit(user_name, kVerifyNameSize);
  out += fit(verified_stamp, kVerifyStampSize);
  out += "\r\n";
  return out;
}

std::string format_verify_datetime(const DateTime& t) {
  const int64_t days = days_from_civil(t.year, t.month, t.day);
  const int wd = weekday_from_days(days);
  const int month = std::clamp(t.month, 1, 12);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDayNames[wd],
                kMonthNames[month - 1], t.day % 100, t.hour % 100, t.minute % 100, t.second % 100,
                t.year % 10000);
  return std::string(buf, kVerifyDateTimeSize);
}

std::optional<DateTime> parse_verify_datetime(std::string_view s) {
  if (s.size() != kVerifyDateTimeSize) return std::nullopt;
  if (s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' || s[16] != ':' || s[19] != ' ')
    return std::nullopt;
  const auto day_name = s.substr(0, 3);
  if (std::none_of(std::begin(kDayNames), std::end(kDayNames),
                   [&](const char* d) { return day_name == d; }))
    return std::nullopt;
  DateTime t;
  t.month = 0;
  for (int m = 0; m < 12; ++m)
    if (s.substr(4, 3) == kMonthNames[m]) t.month = m + 1;
  if (t.month == 0) return std::nullopt;
  t.day = two_digits(s, 8);
  t.hour = two_digits(s, 11);
  t.minute = two_digits(s, 14);
  t.second = two_digits(s, 17);
  const int y1 = two_digits(s, 20), y2 = two_digits(s, 22);
  if (t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59 || y1 < 0 || y2 < 0)
    return std::nullopt;
  t.year = y1 * 100 + y2;
  t.weekday = weekday_from_days(days_from_civil(t.year, t.month, t.day));
  return t;
}

VerifyEntry make_verify_entry(std::string_view phone, std::string_view full_name,
                              const DateTime& when) {
  VerifyEntry e;
  e.phone = fit(phone, kVerifyPhoneSize);
  e.user_name = fit(full_name, kVerifyNameSize);
  e.verified_stamp = std::string(kStampPrefix) + format_verify_datetime(when);
  return e;
}

std::string verify_name_key(std::string_view name) {
  return std::string(trim_name_blanks(blank_control_bytes(name)));
}

std::optional<VerifyEntry> parse_verify_line(std::string_view line) {
  std::string_view body = line_body(line);
  const std::string_view fields = body.substr(0, kVerifyLineSize - 2);
  if (fields.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  auto field = [&](std::size_t off, std::size_t size) {
    return fit(off < fields.size() ? fields.substr(off, size) : std::string_view(), size);
  };
  VerifyEntry e;
  e.phone = field(kVerifyPhoneOffset, kVerifyPhoneSize);
  e.user_name = field(kVerifyNameOffset, kVerifyNameSize);
  e.verified_stamp = field(kVerifyStampOffset, kVerifyStampSize);
  return e;
}

bool is_well_formed_verify_line(std::string_view line) {
  return line.size() == kVerifyLineSize && line[kVerifyLineSize - 2] == '\r' &&
         line[kVerifyLineSize - 1] == '\n' &&
         line.substr(0, kVerifyLineSize - 2).find_first_of("\r\n") == std::string_view::npos;
}

std::string_view verify_line_body(std::string_view line) { return line_body(line); }

std::string terminated_verify_line(std::string_view line) {
  std::string out(line_body(line));
  out += "\r\n";
  return out;
}

std::string_view verify_line_name(std::string_view line) {
  const std::string_view body = line_body(line);
  if (body.size() <= kVerifyNameOffset) return {};
  return trim_name_blanks(body.substr(kVerifyNameOffset, kVerifyNameSize));
}

bool verify_line_phone_is(std::string_view line, std::string_view phone) {
  // The number must stand before the line's terminator.
  return phone.size() == kVerifyPhoneSize && line_body(line).size() >= kVerifyPhoneSize &&
         std::memcmp(line.data(), phone.data(), kVerifyPhoneSize) == 0;
}

bool verify_line_name_is(std::string_view line, std::string_view name) {
  name = trim_name_blanks(name);
  return !name.empty() && verify_line_name(line) == name;
}

VerifyReadStatus scan_verify_fd(int fd, const VerifyLineVisitor& visit,
                                const VerifyScanOptions& options, const VerifyProgress& progress,
                                uint64_t* lines_seen) {
  LineReader reader(fd, options.block_size, options.include_unterminated_last, progress);
  std::string_view line;
  while (reader.next(line))
    if (!visit(line, reader.lines(), reader.last_line_offset())) break;
  if (lines_seen != nullptr) *lines_seen = reader.lines();
  if (progress) progress(reader.lines());
  if (reader.err_no() != 0) return {VerifyReadError::kRead, reader.err_no()};
  return {};
}

VerifyScanner::VerifyScanner(VerifyScanner&& other) noexcept { *this = std::move(other); }

VerifyScanner& VerifyScanner::operator=(VerifyScanner&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
    reader_ = std::move(other.reader_);
    phone_key_ = std::move(other.phone_key_);
    name_key_ = std::move(other.name_key_);
    want_phone_ = other.want_phone_;
    want_name_ = other.want_name_;
    at_end_ = other.at_end_;
    status_ = other.status_;
    map_ = std::move(other.map_);
    block_size_ = other.block_size_;
    in_map_ = other.in_map_;
    left_map_at_ = other.left_map_at_;
    phone_ = std::move(other.phone_);
    name_ = std::move(other.name_);
  }
  return *this;
}

VerifyReadStatus VerifyScanner::open(const std::string& path, std::string_view phone,
                                     std::string_view name, std::size_t block_size,
                                     VerifySource source) {
  close();
  phone_.reset();
  name_.reset();
  at_end_ = false;
  status_ = {};
  // Without blocking, and a regular file only: a FIFO in the database's place
  // must not hold the visit in open() or read() for ever.
  const int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) {
    status_ = {VerifyReadError::kOpen, errno};
    return status_;
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  // The bytes the file has now, mapped; what is appended later is read.
  // Without a mapping (a file too short for one entry, a map that fails)
  // everything is read.
  struct stat st {};
  if (source == VerifySource::kMapped && ::fstat(fd, &st) == 0 &&
      st.st_size >= static_cast<off_t>(kVerifyLineSize))
    map_ = MappedFile(fd, static_cast<std::size_t>(st.st_size));
  in_map_ = static_cast<bool>(map_);
  left_map_at_ = 0;
  block_size_ = block_size;
  // The name as an entry stores it: a control byte in the caller's name is a
  // blank in his entry.
  name_key_ = verify_name_key(name);
  want_phone_ = phone.size() == kVerifyPhoneSize;
  want_name_ = !name_key_.empty();
  phone_key_ = want_phone_ ? blank_control_bytes(phone) : std::string();
  reader_ = std::make_unique<LineReader>(fd_, block_size);
  return status_;
}

void VerifyScanner::close() {
  reader_.reset();
  map_.unmap();
  in_map_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool VerifyScanner::done(VerifyKey key) const {
  const bool phone_done = !want_phone_ || phone_.has_value() || at_end_;
  const bool name_done = !want_name_ || name_.has_value() || at_end_;
  switch (key) {
    case VerifyKey::kPhone: return phone_done;
    case VerifyKey::kName: return name_done;
    case VerifyKey::kBoth: return phone_done && name_done;
  }
  return true;
}

uint64_t VerifyScanner::lines_read() const { return reader_ ? reader_->lines() : 0; }

uint64_t VerifyScanner::examined(VerifyKey key) const {
  const uint64_t read = lines_read();
  const uint64_t phone = !want_phone_ ? 0 : phone_ ? phone_->line_number : read;
  const uint64_t name = !want_name_ ? 0 : name_ ? name_->line_number : read;
  switch (key) {
    case VerifyKey::kPhone: return phone;
    case VerifyKey::kName: return name;
    case VerifyKey::kBoth: return std::max(phone, name);
  }
  return read;
}

VerifyReadStatus VerifyScanner::scan_until(VerifyKey key, const VerifyProgress& progress) {
  if (!status_.ok()) return status_;
  if (fd_ < 0) return {VerifyReadError::kOpen, EBADF};
  if (progress) progress(examined(key));
  if (!done(key)) {
    reader_->set_on_block(progress);
    bool test_phone = want_phone_ && !phone_;
    bool test_name = want_name_ && !name_;
    const NameFieldMatch name_matches(name_key_);
    const bool stop_on_phone = key != VerifyKey::kName, stop_on_name = key != VerifyKey::kPhone;
    LineReader& reader = *reader_;
    // Both keys are tested on every line read, so that a search resumed
    // later never needs to look back.
    auto test = [&](std::string_view line) {
      if (test_phone && phone_at_start(line, phone_key_)) {
        phone_ = VerifyHit{reader.lines(), reader.last_line_offset(), std::string(line)};
        test_phone = false;
      }
      if (test_name && name_matches(line)) {
        name_ = VerifyHit{reader.lines(), reader.last_line_offset(), std::string(line)};
        test_name = false;
      }
    };
    auto found = [&] {
      return (!stop_on_phone || !test_phone) && (!stop_on_name || !test_name);
    };
    // Runs of whole entries straight from the mapping, a stretch of one
    // block at a time: the entry that stops a run is copied out of it, and
    // is either tested (a whole entry with a key) or left to the reader (any
    // other line). False when the reader is to go on from here.
    const uint64_t stretch = std::max<std::size_t>(block_size_ / kVerifyLineSize, 1);
    auto pass_in_map = [&]() -> bool {
      const uint64_t at = reader.unread_offset();
      if (at + kVerifyLineSize > map_.size()) return false;  // the rest was appended, or is torn
      const std::size_t whole = std::min((map_.size() - at) / kVerifyLineSize, stretch);
      const char* const p = map_.data() + at;
      std::size_t pass = 0;
      char stopped[kVerifyLineSize];
      const bool read = map_.read_guarded([&] {
        pass = entries_to_pass(p, whole, test_phone, phone_key_, test_name, name_matches);
        if (pass < whole) std::memcpy(stopped, p + pass * kVerifyLineSize, kVerifyLineSize);
      });
      if (!read) {
        // The file was cut shorter under the mapping (or it could not be
        // guarded): read() from here on, which sees its new end.
        map_.unmap();
        reader.move_to(at, reader.lines(), reader.last_line_offset());
        return false;
      }
      const uint64_t next = at + pass * kVerifyLineSize;
      const uint64_t lines = reader.lines() + pass;
      const uint64_t last = pass > 0 ? next - kVerifyLineSize : reader.last_line_offset();
      if (pass < whole && whole_entry_at(stopped)) {
        reader.move_to(next + kVerifyLineSize, lines + 1, next);
        test(std::string_view(stopped, kVerifyLineSize));
        return true;
      }
      reader.move_to(next, lines, last);
      if (pass < whole) return false;  // not a whole entry
      if (progress) progress(examined(key));
      return true;
    };
    // A fault on the mapping leaves its read instead of ending the program.
    std::optional<MappedReadGuard> guard;
    if (map_) guard.emplace();
    std::string_view line;
    while (!found()) {
      if (in_map_) {
        if (pass_in_map()) continue;
        in_map_ = false;
        left_map_at_ = reader.unread_offset();
      }
      // Whole entries, one after the other, are passed over where they lie
      // in the reader's buffer; the first line that is anything else (or
      // holds a key, or is cut off by the end of the read) goes through the
      // reader as one line.
      const std::string_view unread = reader.unread();
      const std::size_t whole = unread.size() / kVerifyLineSize;
      if (whole > 0) {
        const std::size_t pass = entries_to_pass(unread.data(), whole, test_phone, phone_key_,
                                                 test_name, name_matches);
        reader.take_lines(pass * kVerifyLineSize, pass, kVerifyLineSize);
        if (pass < whole && whole_entry_at(unread.data() + pass * kVerifyLineSize)) {
          reader.take_lines(kVerifyLineSize, 1, kVerifyLineSize);
          test(unread.substr(pass * kVerifyLineSize, kVerifyLineSize));
          continue;
        }
      }
      // Past the line that sent the scan to the reader, and with no whole
      // line left in the reader's buffer: back to the mapping, where it
      // still holds an entry.
      const std::string_view rest = reader.unread();
      const uint64_t at = reader.unread_offset();
      if (map_ && at > left_map_at_ && at + kVerifyLineSize <= map_.size() &&
          rest.size() < kVerifyLineSize &&
          (rest.empty() || std::memchr(rest.data(), '\n', rest.size()) == nullptr)) {
        in_map_ = true;
        continue;
      }
      if (!reader.next(line)) break;
      test(line);
    }
    reader.set_on_block({});
    if (reader.err_no() != 0) {
      status_ = {VerifyReadError::kRead, reader.err_no()};
      return status_;
    }
    if (!done(key)) at_end_ = true;
  }
  if (progress) progress(examined(key));
  return {};
}

VerifySearch search_verify_file(const std::string& path, std::string_view phone,
                                std::string_view name, const VerifyProgress& progress,
                                std::size_t block_size) {
  VerifySearch result;
  VerifyScanner scanner;
  result.status = scanner.open(path, phone, name, block_size);
  if (!result.status.ok()) return result;
  result.status = scanner.scan_until(VerifyKey::kBoth, progress);
  result.phone = scanner.phone();
  result.name = scanner.name();
  result.lines = scanner.lines_read();
  return result;
}

VerifySearch find_verify_phone(const std::string& path, std::string_view phone,
                               const VerifyProgress& progress) {
  return search_verify_file(path, phone, {}, progress);
}

VerifySearch find_verify_name(const std::string& path, std::string_view name,
                              const VerifyProgress& progress) {
  return search_verify_file(path, {}, name, progress);
}

}  // namespace kestro
