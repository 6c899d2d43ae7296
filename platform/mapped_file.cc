// Read-only file mappings and the SIGBUS guard of their reads.
#include "platform/mapped_file.h"

#include <sys/mman.h>

namespace kestro {
namespace {

// The read in progress (one thread), and the action the guard stands in for.
MappedFile::GuardedRead* volatile g_read = nullptr;
bool g_guarded = false;
struct sigaction g_previous {};

void on_sigbus(int sig, siginfo_t* info, void*) {
  MappedFile::GuardedRead* read = g_read;
  const char* at = static_cast<const char*>(info->si_addr);
  // A fault (si_code > 0: not a signal sent by a program) on the mapping
  // being read: the page is gone with the end of the file.
  if (read != nullptr && info->si_code > 0 && at >= read->begin && at < read->end) {
    g_read = nullptr;
    siglongjmp(read->jump, 1);
  }
  // Anything else is the program's own business: its action is put back, a
  // fault comes again under it as the instruction runs again, and a signal
  // that was sent is sent again.
  ::sigaction(SIGBUS, &g_previous, nullptr);
  if (info->si_code <= 0) ::raise(sig);
}

}  // namespace

MappedFile::MappedFile(int fd, std::size_t size) {
  if (size == 0) return;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return;
  (void)::madvise(p, size, MADV_SEQUENTIAL);
  data_ = static_cast<char*>(p);
  size_ = size;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void MappedFile::unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool MappedFile::arm(GuardedRead* read) {
  g_read = g_guarded ? read : nullptr;
  return g_guarded;
}

MappedReadGuard::MappedReadGuard() {
  struct sigaction sa {};
  sa.sa_sigaction = on_sigbus;
  // SA_NODEFER: the handler leaves by a jump that restores no signal mask,
  // so SIGBUS must not be blocked while it runs.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  installed_ = ::sigaction(SIGBUS, &sa, &previous_) == 0;
  if (installed_) g_previous = previous_;
  g_guarded = installed_;
}

MappedReadGuard::~MappedReadGuard() {
  g_read = nullptr;
  g_guarded = false;
  if (installed_) ::sigaction(SIGBUS, &previous_, nullptr);
}

}  // namespace kestro
