// A regular file's bytes mapped read-only, and the guard that lets a reader
// use them although another program may cut the file shorter meanwhile.
//
// A file cut in place (ftruncate, `: > FILE`, an editor that saves over the
// same file) loses the pages behind its new end, and touching one of them
// raises SIGBUS. So the mapping is read only inside read_guarded(), with a
// MappedReadGuard alive: a fault on the mapping there makes read_guarded()
// return false instead of killing the program, and the reader goes on with
// read(), which sees the file's new end. Any other SIGBUS is handled as the
// program's own action says.
#pragma once

#include <setjmp.h>
#include <signal.h>

#include <cstddef>

namespace kestro {

class MappedFile {
 public:
  MappedFile() = default;
  // Maps the first `size` bytes of `fd` read-only. Empty (and no error to
  // report: the caller reads instead) when `size` is 0 or the map fails.
  MappedFile(int fd, std::size_t size);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept { *this = static_cast<MappedFile&&>(other); }
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile() { unmap(); }

  void unmap();
  explicit operator bool() const { return data_ != nullptr; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Runs `read` over the mapping and returns true; false if a page of it was
  // gone (the file was cut under the mapping), and whatever `read` had done
  // by then is to be thrown away. `read` must be plain code -- no
  // allocation, nothing with a destructor, no call that could be left
  // half-done -- as a fault leaves it at once. Without a MappedReadGuard
  // alive nothing is read: false.
  template <class Read>
  bool read_guarded(Read&& read) const {
    GuardedRead guarded{{}, data_, data_ + size_};
    if (sigsetjmp(guarded.jump, 0) != 0) return false;  // the fault, left by the guard
    if (!arm(&guarded)) return false;                   // no guard: read() instead
    read();
    arm(nullptr);
    return true;
  }

  // What the SIGBUS guard needs of a read in progress.
  struct GuardedRead {
    sigjmp_buf jump;
    const char* begin;
    const char* end;
  };

 private:
  static bool arm(GuardedRead* read);

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// While alive, a SIGBUS on the mapping of a read_guarded() call is taken by
// the guard; the program's own SIGBUS action is put back when it ends. One
// at a time (the programs have one thread).
class MappedReadGuard {
 public:
  MappedReadGuard();
  ~MappedReadGuard();
  MappedReadGuard(const MappedReadGuard&) = delete;
  MappedReadGuard& operator=(const MappedReadGuard&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace kestro
