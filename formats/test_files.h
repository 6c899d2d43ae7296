// Temporary directories and small file helpers for the tests of the shared
// files (formats/, and the door's and KSTPURGE's rewrites of VERIFY.FON):
// VERIFY.FON lines built by hand, a clock for processes that really contend
// for the writers' lock, and another process appending as other nodes do.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "formats/verify_append.h"
#include "platform/clock.h"

namespace kestro::testing {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}
  explicit TempDir(const std::string& base) {
    std::string tmpl = (std::filesystem::path(base) / "kestro-formats-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A directory in memory (/dev/shm) where there is one, else the usual one:
// for a test of many writers at once, each of whose writes is synced, where
// the disk's speed is not what is tested.
inline std::string memory_temp_base() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path().string();
}

// For a forked child: holds the process to `extra_mb` MiB of address space
// more than it has now, so that code that held a whole large file in memory
// fails there. False when the limit cannot be set.
inline bool limit_address_space_growth(long extra_mb) {
  long vm_kb = 0;
  FILE* status = std::fopen("/proc/self/status", "r");
  char row[256];
  while (status != nullptr && std::fgets(row, sizeof row, status) != nullptr)
    if (std::sscanf(row, "VmSize: %ld kB", &vm_kb) == 1) break;
  if (status != nullptr) std::fclose(status);
  const rlim_t limit = static_cast<rlim_t>(vm_kb + extra_mb * 1024) * 1024;
  const struct rlimit lim = {limit, limit};
  return vm_kb != 0 && ::setrlimit(RLIMIT_AS, &lim) == 0;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  write_bytes(path, std::string(bytes.begin(), bytes.end()));
}
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts of the callers log at path, one a record, without their trailing
// blanks. The log must be whole 64-byte records with control bytes only at
// their ends (the CR LF).
inline std::vector<std::string> callers_log_texts(const std::string& path) {
  const std::string log = read_bytes(path);
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 64 <= log.size(); i += 64) {
    std::string t = log.substr(i, 62);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out.push_back(t);
  }
  EXPECT_EQ(log.size() % 64, 0u) << "callers log is not whole 64-byte records";
  for (std::size_t i = 0; i < log.size(); ++i) {
    const bool line_end = i % 64 >= 62;
    EXPECT_EQ(line_end, static_cast<unsigned char>(log[i]) < 0x20) << "callers log byte " << i;
  }
  return out;
}

// Writes text at an offset of a byte buffer (fixtures are built by hand).
inline void poke(std::vector<std::uint8_t>& b, std::size_t off, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) b[off + i] = static_cast<std::uint8_t>(text[i]);
}

// A VERIFY.FON line as the door writes it, built here independently of the
// codec.
inline std::string fon_line(const std::string& phone, const std::string& name,
                            const std::string& when = "Mon Mar 02 07:00:00 1992") {
  std::string padded = name.substr(0, 25);
  padded.resize(25, ' ');
  return phone + " " + padded + "  Verified => " + when + "\r\n";
}

// For processes that really contend for the lock: sleeping yields the CPU
// briefly and moves a virtual clock by one millisecond, so a waiter keeps
// trying for a long while in real terms without any test waiting on time.
class YieldClock final : public Clock {
 public:
  DateTime local_now() const override { return DateTime{1992, 3, 2, 7, 0, 0, 0, 1}; }
  int64_t monotonic_ms() const override { return ms_; }
  void sleep_ms(int64_t) override {
    ++ms_;
    ::usleep(20);
  }

 private:
  int64_t ms_ = 0;
};

// Another process appending to VERIFY.FON under the writers' lock, as other
// nodes finishing a callback do: line(i) for each i below count, and a byte
// on a pipe every report_every appends to tell the test how far it has got,
// so that the test's own rewrites run while the appends go on.
class AppendingProcess {
 public:
  AppendingProcess(const std::string& fon, int count, int report_every,
                   const std::function<std::string(int)>& line) {
    int progress[2];
    if (::pipe(progress) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(progress[0]);
      YieldClock yc;
      int failures = 0;
      for (int i = 0; i < count; ++i) {
        if (!append_verify_entry(fon, line(i), yc, 100'000'000).ok()) ++failures;
        if (i % report_every == 0 && ::write(progress[1], "+", 1) != 1) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    ::close(progress[1]);
    progress_ = progress[0];
  }
  ~AppendingProcess() {
    if (progress_ >= 0) ::close(progress_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  AppendingProcess(const AppendingProcess&) = delete;
  AppendingProcess& operator=(const AppendingProcess&) = delete;

  bool started() const { return pid_ > 0 && progress_ >= 0; }
  // Waits for the next report; false once the appender has finished.
  bool next_report() {
    char mark;
    return progress_ >= 0 && ::read(progress_, &mark, 1) == 1;
  }
  // Waits for the appender to end: true when every append and report
  // succeeded.
  bool finished_cleanly() {
    if (progress_ >= 0) ::close(progress_);
    progress_ = -1;
    int status = 0;
    const bool ended = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int progress_ = -1;
};

}  // namespace kestro::testing
