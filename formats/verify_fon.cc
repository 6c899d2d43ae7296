// VERIFY.FON: the line codec and the block-read searches.
#include "formats/verify_fon.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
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

}  // namespace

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
    phone_ = std::move(other.phone_);
    name_ = std::move(other.name_);
  }
  return *this;
}

VerifyReadStatus VerifyScanner::open(const std::string& path, std::string_view phone,
                                     std::string_view name, std::size_t block_size) {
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
    std::string_view line;
    while (reader.next(line)) {
      // Both keys are tested on every line read, so that a search resumed
      // later never needs to look back.
      if (test_phone && phone_at_start(line, phone_key_)) {
        phone_ = VerifyHit{reader.lines(), reader.last_line_offset(), std::string(line)};
        test_phone = false;
      }
      if (test_name && name_matches(line)) {
        name_ = VerifyHit{reader.lines(), reader.last_line_offset(), std::string(line)};
        test_name = false;
      }
      if ((!stop_on_phone || !test_phone) && (!stop_on_name || !test_name)) break;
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
