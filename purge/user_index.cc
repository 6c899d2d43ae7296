// The flat user index and the packed kept lines.
#include "purge/user_index.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "formats/verify_fon.h"

namespace kestro {

void advise_huge_pages(const void* data, std::size_t bytes) {
  // Lookups land anywhere in these arrays: with 2 MiB pages their addresses
  // fit the processor's translation cache, with 4 KiB pages most lookups
  // also miss there. Only the whole huge pages inside the range are asked
  // for; the advice is merely advice (ignored where huge pages are off).
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes < 2 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace {

// More than this many names are not reserved ahead: a huge user file grows
// the index as it goes instead of asking for it all at once.
constexpr std::size_t kMaxReserve = std::size_t{1} << 22;

constexpr uint32_t kNone = 0, kPacked = 1u << 30, kAsIs = 2u << 30;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

int name_index(std::string_view s, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (s == names[i]) return i;
  return -1;
}

// The columns of the stamp's date and time in a 78-byte line.
constexpr std::size_t kDay = 52, kMonth = 56, kDate = 60, kHour = 63, kMinute = 66,
                      kSecond = 69, kYear = 72;

}  // namespace

bool UserIndex::add(std::string_view name) {
  name = trim_name_blanks(name);
  if (name.empty() || find_trimmed(name) >= 0) return false;
  // Names come from a 25-byte field; a longer one is no user name.
  if (name.size() > 255) return false;
  if ((size() + 1) * 4 > table_.size() * 3) rehash(table_.size() * 2);
  const auto entry = static_cast<uint32_t>(arena_.size());
  const auto slot = static_cast<uint32_t>(size());
  arena_.append(reinterpret_cast<const char*>(&slot), 4);
  arena_.push_back(static_cast<char>(name.size()));
  arena_.append(name);
  starts_.push_back(entry);
  place(hash(name), entry);
  return true;
}

void UserIndex::prefetch_name(std::string_view raw) const {
  const std::string_view name = trim_name_blanks(raw);
  if (!name.empty()) prefetch(hash(name));
}

int64_t UserIndex::find(std::string_view name) const { return find_trimmed(trim_name_blanks(name)); }

void UserIndex::reserve(std::size_t n) {
  n = std::min(n, kMaxReserve);
  arena_.reserve(n * (kVerifyNameSize + 5));
  advise_huge_pages(arena_.data(), arena_.capacity());
  starts_.reserve(n);
  std::size_t capacity = 16;
  while (capacity * 3 < n * 4) capacity *= 2;
  if (capacity > table_.size()) rehash(capacity);
}

std::size_t UserIndex::memory_bytes() const {
  return arena_.capacity() + starts_.capacity() * sizeof(uint32_t) + table_.capacity() * sizeof(Slot);
}

void UserIndex::rehash(std::size_t capacity) {
  // Advised before its pages are first touched, so that they come huge.
  std::vector<Slot> fresh;
  fresh.reserve(capacity);
  advise_huge_pages(fresh.data(), capacity * sizeof(Slot));
  fresh.assign(capacity, Slot{});
  table_.swap(fresh);
  mask_ = capacity - 1;
  for (uint32_t entry : starts_) place(hash(entry_name(entry)), entry);
}

void UserIndex::place(uint64_t h, uint32_t entry) {
  std::size_t i = static_cast<std::size_t>(h) & mask_;
  while (table_[i].entry != 0) i = (i + 1) & mask_;
  table_[i] = Slot{static_cast<uint32_t>(h >> 32), entry + 1};
}

void KeptLines::keep(std::size_t slot, std::string_view line, std::string_view user_name) {
  // The line as it will be written: its bytes, ending in CR LF.
  std::string_view body = line;
  const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
  if (crlf) {
    body.remove_suffix(2);
  } else {
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  }
  const std::string_view s = line;
  const std::size_t name_end = kVerifyNameOffset + user_name.size();
  bool packable = crlf && s.size() == kVerifyLineSize && user_name.size() <= kVerifyNameSize &&
                  s[3] == '-' && s[7] == '-' && s[12] == ' ' &&
                  s.substr(kVerifyNameOffset, user_name.size()) == user_name &&
                  s.substr(name_end, kVerifyStampOffset - name_end).find_first_not_of(' ') ==
                      std::string_view::npos &&
                  s.substr(kVerifyStampOffset, kVerifyStampPrefix.size()) == kVerifyStampPrefix &&
                  s[kMonth - 1] == ' ' && s[kDate - 1] == ' ' && s[kHour - 1] == ' ' &&
                  s[kMinute - 1] == ':' && s[kSecond - 1] == ':' && s[kYear - 1] == ' ';
  if (packable) {
    for (std::size_t i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 11})
      packable = packable && is_digit(s[i]);
    for (std::size_t i : {kDate, kHour, kMinute, kSecond})
      packable = packable && is_digit(s[i]) && is_digit(s[i + 1]);
    for (std::size_t i = kYear; i < kYear + 4; ++i) packable = packable && is_digit(s[i]);
  }
  const int day = packable ? name_index(s.substr(kDay, 3), kVerifyDayNames, 7) : -1;
  const int month = packable ? name_index(s.substr(kMonth, 3), kVerifyMonthNames, 12) : -1;
  if (packable && day >= 0 && month >= 0) {
    uint64_t phone = 0;
    for (std::size_t i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 11}) phone = phone * 10 + (s[i] - '0');
    const uint64_t lo = phone | uint64_t(two(s, kDate)) << 34 | uint64_t(two(s, kHour)) << 41 |
                        uint64_t(two(s, kMinute)) << 48 | uint64_t(two(s, kSecond)) << 55;
    const uint32_t year = static_cast<uint32_t>(two(s, kYear) * 100 + two(s, kYear + 2));
    lines_[slot] = Packed{static_cast<uint32_t>(lo), static_cast<uint32_t>(lo >> 32),
                          year | uint32_t(day) << 14 | uint32_t(month) << 17 | kPacked};
    return;
  }
  // Anything else is kept as it is.
  const uint64_t at = spill_.size();
  const uint64_t size = body.size() + 2;
  spill_.append(reinterpret_cast<const char*>(&size), sizeof size);
  spill_.append(body);
  spill_.append("\r\n");
  lines_[slot] = Packed{static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32), kAsIs};
}

bool KeptLines::is_short(std::size_t slot) const {
  const Packed& p = lines_[slot];
  // A packed line is a whole entry by its shape.
  if ((p.w2 & (3u << 30)) != kAsIs) return false;
  const uint64_t lo = uint64_t{p.w0} | uint64_t{p.w1} << 32;
  uint64_t size;
  std::memcpy(&size, spill_.data() + lo, sizeof size);
  return size < kVerifyLineSize;
}

std::string_view KeptLines::line(std::size_t slot, std::string_view user_name,
                                 char (&buf)[78]) const {
  const Packed& p = lines_[slot];
  const uint64_t lo = uint64_t{p.w0} | uint64_t{p.w1} << 32;
  if ((p.w2 & (3u << 30)) == kAsIs) {
    uint64_t size;
    std::memcpy(&size, spill_.data() + lo, sizeof size);
    return std::string_view(spill_.data() + lo + sizeof size, size);
  }
  if ((p.w2 & (3u << 30)) == kNone) return {};
  auto put2 = [&](std::size_t at, uint64_t v) {
    buf[at] = static_cast<char>('0' + v / 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  uint64_t phone = lo & ((uint64_t{1} << 34) - 1);
  static constexpr std::size_t kDigits[10] = {11, 10, 9, 8, 6, 5, 4, 2, 1, 0};
  for (std::size_t i : kDigits) {
    buf[i] = static_cast<char>('0' + phone % 10);
    phone /= 10;
  }
  buf[3] = buf[7] = '-';
  buf[12] = ' ';
  std::memset(buf + kVerifyNameOffset, ' ', kVerifyNameSize);
  std::memcpy(buf + kVerifyNameOffset, user_name.data(), user_name.size());
  std::memcpy(buf + kVerifyStampOffset, kVerifyStampPrefix.data(), kVerifyStampPrefix.size());
  std::memcpy(buf + kDay, kVerifyDayNames[(p.w2 >> 14) & 7], 3);
  buf[kMonth - 1] = ' ';
  std::memcpy(buf + kMonth, kVerifyMonthNames[(p.w2 >> 17) & 15], 3);
  buf[kDate - 1] = ' ';
  put2(kDate, (lo >> 34) & 127);
  buf[kHour - 1] = ' ';
  put2(kHour, (lo >> 41) & 127);
  buf[kMinute - 1] = ':';
  put2(kMinute, (lo >> 48) & 127);
  buf[kSecond - 1] = ':';
  put2(kSecond, (lo >> 55) & 127);
  buf[kYear - 1] = ' ';
  const uint32_t year = p.w2 & 0x3FFF;
  put2(kYear, year / 100);
  put2(kYear + 2, year % 100);
  buf[76] = '\r';
  buf[77] = '\n';
  return std::string_view(buf, kVerifyLineSize);
}

std::size_t KeptLines::memory_bytes() const {
  return lines_.capacity() * sizeof(Packed) + spill_.capacity();
}

}  // namespace kestro
