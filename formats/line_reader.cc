// The block line reader: a vectorised search for line feeds over each block
// read, then the lines handed out from the list of their ends.
#include "formats/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestro {
namespace {

std::size_t find_line_feeds_scalar(const char* data, std::size_t len, uint32_t base,
                                   uint32_t* out) {
  std::size_t n = 0;
  const char* p = data;
  const char* const end = data + len;
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
    out[n++] = base + static_cast<uint32_t>(at);
    p = data + at + 1;
  }
  return n;
}

#if defined(__x86_64__)

// One 64-byte stretch's line feeds as a bit mask is turned into offsets.
// The first offset is stored whether or not there is one (and counted only
// if there is), so that lines of 64 bytes or more -- one line feed per
// stretch at most -- go through without a branch to mispredict.
inline std::size_t emit(uint64_t mask, uint32_t at, uint32_t* out, std::size_t n) {
  out[n] = at + static_cast<uint32_t>(__builtin_ctzll(mask | (uint64_t{1} << 63)));
  n += mask != 0;
  mask &= mask - 1;
  while (mask != 0) {
    out[n++] = at + static_cast<uint32_t>(__builtin_ctzll(mask));
    mask &= mask - 1;
  }
  return n;
}

__attribute__((target("avx2"))) std::size_t find_line_feeds_avx2(const char* data,
                                                                 std::size_t len, uint32_t base,
                                                                 uint32_t* out) {
  const __m256i lf = _mm256_set1_epi8('\n');
  std::size_t n = 0, i = 0;
  for (; i + 64 <= len; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)));
    n = emit(lo | (hi << 32), base + static_cast<uint32_t>(i), out, n);
  }
  return n + find_line_feeds_scalar(data + i, len - i, base + static_cast<uint32_t>(i), out + n);
}

std::size_t find_line_feeds_sse2(const char* data, std::size_t len, uint32_t base,
                                 uint32_t* out) {
  const __m128i lf = _mm_set1_epi8('\n');
  std::size_t n = 0, i = 0;
  for (; i + 64 <= len; i += 64) {
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
      mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
              << (16 * k);
    }
    n = emit(mask, base + static_cast<uint32_t>(i), out, n);
  }
  return n + find_line_feeds_scalar(data + i, len - i, base + static_cast<uint32_t>(i), out + n);
}

#endif

using Finder = std::size_t (*)(const char*, std::size_t, uint32_t, uint32_t*);

Finder choose_finder() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return find_line_feeds_avx2;
  return find_line_feeds_sse2;
#else
  return find_line_feeds_scalar;
#endif
}

}  // namespace

std::size_t find_line_feeds(const char* data, std::size_t len, uint32_t base, uint32_t* out) {
  // Chosen on first use (once a block, so the guard costs nothing).
  static const Finder finder = choose_finder();
  return finder(data, len, base, out);
}

bool find_line_feeds_using(LineFeedSearch how, const char* data, std::size_t len, uint32_t base,
                           uint32_t* out, std::size_t* count) {
  switch (how) {
    case LineFeedSearch::kScalar:
      *count = find_line_feeds_scalar(data, len, base, out);
      return true;
#if defined(__x86_64__)
    case LineFeedSearch::kSse2:
      *count = find_line_feeds_sse2(data, len, base, out);
      return true;
    case LineFeedSearch::kAvx2:
      __builtin_cpu_init();
      if (!__builtin_cpu_supports("avx2")) return false;
      *count = find_line_feeds_avx2(data, len, base, out);
      return true;
#else
    default:
      return false;
#endif
  }
  return false;
}

LineReader::LineReader(int fd, std::size_t block_size, bool include_unterminated_last,
                       std::function<void(uint64_t)> on_block)
    : fd_(fd),
      block_(std::max<std::size_t>(block_size, 256)),
      include_last_(include_unterminated_last),
      on_block_(std::move(on_block)) {}

void LineReader::take_lines(std::size_t bytes, uint64_t count, std::size_t last_size) {
  if (count == 0) return;
  const std::size_t to = pos_ + bytes;
  if (scanned_ <= to) {
    // Past every line end found so far: the search goes on from here.
    scanned_ = to;
    end_count_ = next_end_ = 0;
  } else {
    while (next_end_ < end_count_ && ends_[next_end_] < to) ++next_end_;
  }
  last_offset_ = base_offset_ + to - last_size;
  pos_ = to;
  lines_ += count;
}

void LineReader::move_to(uint64_t offset, uint64_t lines, uint64_t last_offset) {
  base_offset_ = offset;
  have_ = pos_ = scanned_ = 0;
  end_count_ = next_end_ = 0;
  lines_ = lines;
  last_offset_ = last_offset;
  at_end_ = last_given_ = err_no_ != 0;  // a read error stays the end
  seek_ = true;
}

bool LineReader::refill() {
  // A read is searched for its line feeds a slice at a time, as its lines
  // are handed out: the slice is still in the first-level cache when the
  // caller looks at its lines.
  constexpr std::size_t kSlice = std::size_t{1} << 14;
  while (true) {
    if (scanned_ < have_) {
      const std::size_t n = std::min(kSlice, have_ - scanned_);
      end_count_ = find_line_feeds(buf_.get() + scanned_, n, static_cast<uint32_t>(scanned_),
                                   ends_.get());
      next_end_ = 0;
      scanned_ += n;
      if (end_count_ > 0) return true;
      continue;
    }
    if (at_end_) {
      // What is left has no line feed: the unfinished last line.
      if (include_last_ && !last_given_ && pos_ < have_) {
        last_given_ = true;
        ends_[0] = static_cast<uint32_t>(have_ - 1);
        end_count_ = 1;
        next_end_ = 0;
        return true;
      }
      return false;
    }
    // Every line end found so far has been handed out: what is left from
    // pos_ holds no line feed. Keep it and read on behind it.
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, have_ - pos_);
      have_ -= pos_;
      base_offset_ += pos_;
      pos_ = 0;
      scanned_ = have_;
    }
    if (cap_ - have_ < block_ / 2 || !buf_) {
      // First use, or a line longer than half the buffer: make room.
      const std::size_t cap = std::max(cap_ * 2, have_ + block_);
      std::unique_ptr<char[]> buf(new char[cap]);
      if (have_ > 0) std::memcpy(buf.get(), buf_.get(), have_);
      buf_ = std::move(buf);
      cap_ = cap;
    }
    // One read is one block at most, so the line ends of one read fit here
    // however long a line grows the buffer.
    if (!ends_) ends_.reset(new uint32_t[block_]);
    if (!first_read_ && on_block_) on_block_(lines_);
    first_read_ = false;
    if (seek_) {
      seek_ = false;
      if (::lseek(fd_, static_cast<off_t>(base_offset_), SEEK_SET) < 0) {
        err_no_ = errno;
        at_end_ = true;
        last_given_ = true;
        return false;
      }
    }
    ssize_t n;
    do {
      n = ::read(fd_, buf_.get() + have_, std::min(cap_ - have_, block_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      err_no_ = errno;
      at_end_ = true;
      last_given_ = true;  // a read error hands out nothing more
      return false;
    }
    if (n == 0) {
      at_end_ = true;
      continue;
    }
    scanned_ = have_;  // what came before the read holds no line feed
    have_ += static_cast<std::size_t>(n);
  }
}

}  // namespace kestro
