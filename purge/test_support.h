// Fixtures for the purge tests: a temporary board directory, USERS records
// and VERIFY.FON lines built by hand, and a clock for processes that really
// contend for a lock.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kestro::purge_testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestro-purge-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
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

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 400-byte USERS record: the name space-padded to 25 bytes at offset 0,
// then a city and filler so the name field is all the purge reads.
inline std::string user_record(const std::string& name) {
  std::string rec(400, '\0');
  std::string field = name.substr(0, 25);
  field.resize(25, ' ');
  rec.replace(0, 25, field);
  rec.replace(25, 24, "TAMPA, FL               ");
  return rec;
}

// A VERIFY.FON line as the door writes it.
inline std::string fon_line(const std::string& phone, const std::string& name,
                            const std::string& when = "Mon Mar 02 07:00:00 1992") {
  std::string padded = name.substr(0, 25);
  padded.resize(25, ' ');
  return phone + " " + padded + "  Verified => " + when + "\r\n";
}

// Sleeping yields the CPU for a moment and moves a virtual clock by one
// millisecond: a waiter for a lock held by another process keeps trying for
// a long while in real terms, and no test waits on time.
class YieldClock final : public Clock {
 public:
  DateTime local_now() const override { return DateTime{}; }
  int64_t monotonic_ms() const override { return ms_; }
  void sleep_ms(int64_t) override {
    ++ms_;
    ::usleep(20);
  }

 private:
  int64_t ms_ = 0;
};

}  // namespace kestro::purge_testing
