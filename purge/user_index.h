// The purge's memory: the user names in one flat open-addressing table over
// one arena of names, and each user's first kept VERIFY.FON line packed into
// twelve bytes. About 50 bytes a user in all (a million users: ~50 MB), and
// nothing that grows with the size of VERIFY.FON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// Asks for huge pages over the part of [data, data + bytes) that they cover
// (a large array read at random), before its pages are first touched.
void advise_huge_pages(const void* data, std::size_t bytes);

// The user names, in user-file order, each once. A slot is a name's place
// in that order (from 0).
class UserIndex {
 public:
  UserIndex() : table_(16), mask_(15) {}

  // Adds a search name (trailing blanks are removed here). An empty name,
  // or one already present, is not added. Returns true when it was added.
  bool add(std::string_view name);
  // The slot of a name (trailing blanks removed), or -1.
  int64_t find(std::string_view name) const;
  // The same for a name whose trailing blanks are already gone.
  int64_t find_trimmed(std::string_view name) const {
    return name.empty() ? -1 : find_hashed(name, hash(name));
  }
  std::size_t size() const { return starts_.size(); }
  std::string_view name(std::size_t slot) const { return entry_name(starts_[slot]); }
  // Room for n names without growing.
  void reserve(std::size_t n);
  // Bytes held (what the table, the arena and the offsets use).
  std::size_t memory_bytes() const;

  // A lookup in three steps, for a batch of names whose memory is fetched
  // ahead: prefetch(h); e = candidate(h); prefetch_entry(e); confirm(...).
  static constexpr uint32_t kNoEntry = ~uint32_t{0};
  void prefetch(uint64_t h) const { __builtin_prefetch(&table_[static_cast<std::size_t>(h) & mask_]); }
  // The table slot a name (trailing blanks not yet removed) will be looked
  // up in, fetched ahead of its add().
  void prefetch_name(std::string_view raw) const;
  // The arena entry of the first slot on h's probe whose tag is h's, or kNoEntry.
  uint32_t candidate(uint64_t h) const {
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = table_[i];
      if (s.entry == 0) return kNoEntry;
      if (s.tag == tag) return s.entry - 1;
    }
  }
  void prefetch_entry(uint32_t entry) const {
    if (entry != kNoEntry) __builtin_prefetch(arena_.data() + entry);
  }
  // The slot of `name` (trimmed, not empty, hashing to h) given its candidate.
  int64_t confirm(std::string_view name, uint64_t h, uint32_t entry) const {
    if (entry == kNoEntry) return -1;
    if (entry_name(entry) == name) return entry_slot(entry);
    return find_hashed(name, h);  // the tags of two names agreed: look on
  }

  static uint64_t hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull * (s.size() + 1);
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = mix(h ^ w);
    }
    if (n > 0) {
      uint64_t w = 0;
      std::memcpy(&w, p, n);
      h = mix(h ^ w);
    }
    return h ^ (h >> 29);
  }

 private:
  struct Slot {
    uint32_t tag = 0;    // the hash's high half
    uint32_t entry = 0;  // the name's arena entry + 1; 0 = empty
  };
  static uint64_t mix(uint64_t x) {
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 31);
  }
  // An arena entry: the slot (4 bytes), the length (1 byte), the name.
  std::string_view entry_name(uint32_t entry) const {
    return std::string_view(arena_.data() + entry + 5,
                            static_cast<unsigned char>(arena_[entry + 4]));
  }
  int64_t entry_slot(uint32_t entry) const {
    uint32_t slot;
    std::memcpy(&slot, arena_.data() + entry, 4);
    return slot;
  }
  int64_t find_hashed(std::string_view name, uint64_t h) const {
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = table_[i];
      if (s.entry == 0) return -1;
      if (s.tag == tag && entry_name(s.entry - 1) == name) return entry_slot(s.entry - 1);
    }
  }
  void rehash(std::size_t capacity);
  void place(uint64_t h, uint32_t entry);

  std::string arena_;             // the entries back to back
  std::vector<uint32_t> starts_;  // slot -> its arena entry
  std::vector<Slot> table_;       // a power of two, at most 3/4 full
  std::size_t mask_ = 0;
};

// The first VERIFY.FON line kept for each user, as it will be written: the
// line with its CR LF (one put on a line that lacks it). A line of the shape
// the door writes -- AAA-PPP-SSSS, the user's name padded with spaces,
// "  Verified => Www Mmm dd hh:mm:ss yyyy", CR LF -- is held as its number
// and stamp fields in 12 bytes and rebuilt byte for byte; any other line is
// kept as it is in an overflow arena.
class KeptLines {
 public:
  explicit KeptLines(std::size_t users) {
    lines_.reserve(users);
    advise_huge_pages(lines_.data(), users * sizeof(Packed));
    lines_.resize(users);
  }

  bool has(std::size_t slot) const { return lines_[slot].w2 != 0; }
  // Fetches a slot's memory ahead of has() and keep() (a batch at a time).
  void prefetch(std::size_t slot) const { __builtin_prefetch(&lines_[slot], 1); }
  // The kept line is shorter than a whole entry (76 characters and CR LF):
  // a tail torn by a power loss. Keeping another line for the slot replaces it.
  bool is_short(std::size_t slot) const;
  // Keeps `line` (as read, terminator included) for the user of `slot`,
  // whose name is `user_name` (the line's name field holds it).
  void keep(std::size_t slot, std::string_view line, std::string_view user_name);
  // The kept line of a user that has one, rebuilt in `buf` when it was packed.
  std::string_view line(std::size_t slot, std::string_view user_name, char (&buf)[78]) const;
  std::size_t memory_bytes() const;

 private:
  struct Packed {
    uint32_t w0 = 0, w1 = 0, w2 = 0;  // w2's top two bits: 0 none, 1 packed, 2 as is
  };
  std::vector<Packed> lines_;
  std::string spill_;  // the lines kept as they are: an 8-byte length, then the bytes
};

}  // namespace kestro
