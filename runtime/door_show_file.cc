// Text display: door_show_file sends a screen file (door_show_text a text
// held in memory) to both sides with ANSI sequences interpreted locally,
// pauses with the More prompt every page_length lines, and stops on Ctrl-K,
// an "N" at the prompt or exit_pending; show_screen picks the plain or ANSI
// form of a named screen.
//
// Paging counts the file's lines (line ends), not read blocks or columns:
// the prompt comes before the first byte of line page_length + 1 wherever
// the file's 2000-byte blocks happen to end. A ^Z ends the file; what
// follows it is never sent.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/drop_info.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "terminal/screen.h"
#include "runtime/door_runtime.h"

namespace kestro {

namespace {

constexpr int kLineBufferChars = 254;
constexpr uint8_t kCtrlZ = 0x1A;
// Display blocks read at a time: one read for 64,000 bytes of a long screen.
constexpr int kReadAhead = 32;

// How many bytes from p on need no look of their own: no TAB, no ^Z, no NUL
// (which ends the piece's text), and no LF while the lines are counted for
// paging. One pass over the bytes for all of them (16 at a time where there
// is SSE2).
std::size_t plain_run(const char* p, std::size_t n, bool paging) {
  const char lf = paging ? '\n' : '\t';
  auto special = [lf](char c) {
    return c == '\t' || c == static_cast<char>(kCtrlZ) || c == '\0' || c == lf;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t'), eof = _mm_set1_epi8(static_cast<char>(kCtrlZ)),
                nul = _mm_setzero_si128(), line = _mm_set1_epi8(lf);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, eof)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, line))));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (i < n && !special(p[i])) ++i;
  return i;
}

// Closes the descriptor however the display ends.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int DoorRuntime::door_show_file(std::string_view path) {
  // Screens are only read, so a read-only screen file (a CD, a write-
  // protected share) shows as well as any other.
  const std::string local = resolve_dos_path(std::string(path));
  // A FIFO or device named as a screen is a screen that cannot be opened.
  const int fd = open_regular_file(local, O_RDONLY);
  FileCloser closer{fd};
  if (fd < 0) return show_blocks({});
  return show_blocks([fd](char* block, std::size_t size) {
    ssize_t got;
    do {
      got = ::read(fd, block, size);
    } while (got < 0 && errno == EINTR);
    return got;
  });
}

int DoorRuntime::door_show_text(std::string_view text) {
  std::size_t at = 0;
  return show_blocks([&](char* block, std::size_t size) {
    const std::size_t n = std::min(size, text.size() - at);
    std::memcpy(block, text.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  });
}

int DoorRuntime::show_blocks(const std::function<ssize_t(char*, std::size_t)>& read_block) {
  door_newline();
  const uint8_t attribute = local_attribute();
  bool paging = true;
  if (door_next_param() && param_buffer[0] == 'N' && param_buffer[1] == 'S') paging = false;

  auto finish = [&](int result) {
    pump_output();                   // what the batched pieces left queued
    set_local_attribute(attribute);  // locally only; no colour is sent
    clear_input();
    door_abort_off();
    return result;
  };

  if (!read_block) {
    door_print("ERROR: Unable to open file!\a\r\n");
    return finish(1);
  }

  const int page_length = drop_->page_length;
  if (page_length == 0) paging = false;
  int lines = 0;
  // The piece collected since the last print: bytes of the block being
  // shown (a block's end ends its piece), its TABs made blanks in place.
  const char* piece_at = nullptr;
  std::size_t piece_size = 0;
  bool piece_nul = false;  // a NUL in it: its text ends there
  door_abort_on();

  // More pieces follow at once: on a network stream they may gather in the
  // queue (door_print_ansi's output, batched).
  auto print_piece = [&]() -> bool {  // false: the caller stopped the display
    // door_print_ansi's work, the caller's copy batched.
    const std::string_view piece(piece_at, piece_size);
    if (const std::string_view text = piece_nul ? to_nul(piece) : piece; !text.empty()) {
      if (screen_on) local_dos(text);
      if (!remote_off) send_string(text, true);
    }
    piece_size = 0;
    piece_nul = false;
    restart_inactivity();
    if (check_abort(true)) {
      abort_flag = true;
      return false;
    }
    return true;
  };

  // The file is read kReadAhead blocks at a time and shown block by block:
  // each block ends a piece, as when the blocks were read one by one.
  constexpr std::size_t kBufferSize = std::size_t{kDisplayBlock} * kReadAhead;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const ssize_t read = read_block(buffer.get(), kBufferSize);
    if (read <= 0) break;
    for (ssize_t at = 0; at < read; at += kDisplayBlock) {
      char* const block = buffer.get() + at;
      const ssize_t got = std::min<ssize_t>(kDisplayBlock, read - at);
      for (ssize_t i = 0; i < got; ++i) {
        if (exit_pending || abort_flag) {
          print_piece();
          return finish(0);
        }
        const uint8_t b = static_cast<uint8_t>(block[i]);
        // The end-of-file mark that DOS editors leave after the last line
        // ends the file; it is not a byte that follows a full page.
        if (b == kCtrlZ) {
          print_piece();
          return finish(0);
        }
        // A full page is out and another byte follows: pause first.
        if (paging && lines >= page_length) {
          if (!print_piece()) return finish(0);
          lines = 0;
          switch (door_more()) {
            case MoreAnswer::kNonStop: paging = false; break;
            case MoreAnswer::kContinue: break;
            case MoreAnswer::kStop: return finish(0);
          }
          if (exit_pending) return finish(0);
        }
        if (b == '\t') block[i] = ' ';
        piece_nul = piece_nul || b == 0;
        if (piece_size++ == 0) piece_at = block + i;
        if (b == '\n' && paging) {
          ++lines;
        } else {
          // The plain bytes after it, up to a full piece: nothing about them
          // needs a look, and the flags change only when a piece is printed.
          const ssize_t room = kLineBufferChars - static_cast<ssize_t>(piece_size);
          ssize_t end = i + 1;
          const ssize_t limit = std::min<ssize_t>(got, end + room);
          end += static_cast<ssize_t>(
              plain_run(block + end, static_cast<std::size_t>(limit - end), paging));
          piece_size += static_cast<std::size_t>(end - i - 1);
          i = end - 1;
        }
        if (piece_size >= std::size_t{kLineBufferChars}) {
          if (!print_piece()) return finish(0);
        }
      }
      if (!print_piece()) return finish(0);
    }
  }
  print_piece();
  return finish(0);
}

int DoorRuntime::show_screen(std::string_view name) {
  const bool ansi = drop_->caller_ansi;
  const std::string path = "text\\" + std::string(name) + (ansi ? ".kxg" : ".kx");
  if (!ansi) return door_show_file(path);
  page_off();
  const int result = door_show_file(path);
  page_on();
  return result;
}

void DoorRuntime::page_off() {
  saved_page_length_ = drop_->page_length;
  drop_->page_length = 0;
}

void DoorRuntime::page_on() { drop_->page_length = saved_page_length_; }

}  // namespace kestro
