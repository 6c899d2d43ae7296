// A file mapped read-only and cut shorter under its mapping by another
// program: a guarded read of a page that is gone reports it instead of
// killing the program, and every other SIGBUS is still the program's own.
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace kestro {
namespace {

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro_mapped_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(dir_);
  }

  // A file of three pages of 'a', 'b' and 'c', open read-only.
  void make_file() {
    const std::string path = dir_ + "/three-pages";
    std::string bytes;
    for (char c : {'a', 'b', 'c'}) bytes.append(page_, c);
    const int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(w);
    fd_ = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }

  // Copies `n` bytes at `offset` out of the mapping under the guard.
  static bool copy_out(const MappedFile& map, std::size_t offset, std::size_t n, char* out) {
    return map.read_guarded([&] { std::memcpy(out, map.data() + offset, n); });
  }

  std::string dir_;
  std::size_t page_ = 4096;
  int fd_ = -1;
};

TEST_F(MappedFileTest, AGuardedReadOfAPageCutAwayFailsAndTheRestStillReads) {
  make_file();
  MappedFile map(fd_, 3 * page_);
  ASSERT_TRUE(map);
  EXPECT_EQ(map.size(), 3 * page_);
  char got[4] = {};
  {
    const MappedReadGuard guard;
    ASSERT_TRUE(copy_out(map, 2 * page_, 3, got));
    EXPECT_STREQ(got, "ccc");
    // Cut to one page and a half: the third page is gone, the second holds
    // zeros behind the new end.
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(page_ + page_ / 2)), 0);
    EXPECT_FALSE(copy_out(map, 2 * page_, 3, got));
    ASSERT_TRUE(copy_out(map, page_ - 1, 3, got));
    EXPECT_EQ(std::string(got, 3), "abb");
    ASSERT_TRUE(copy_out(map, page_ + page_ / 2, 1, got));
    EXPECT_EQ(got[0], '\0');
    // Emptied: nothing reads, and each failure is reported again.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    EXPECT_FALSE(copy_out(map, 0, 1, got));
    EXPECT_FALSE(copy_out(map, page_, 1, got));
  }
  // Without a guard nothing is read at all, the pages kept included.
  ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(3 * page_)), 0);
  bool ran = false;
  EXPECT_FALSE(map.read_guarded([&] { ran = true; }));
  EXPECT_FALSE(ran);
  // Nothing to map: no mapping, and the caller reads instead.
  EXPECT_FALSE(MappedFile(fd_, 0));
  EXPECT_FALSE(MappedFile(-1, page_));
}

int g_sent_bus_signals = 0;
void count_bus_signal(int) { ++g_sent_bus_signals; }

TEST_F(MappedFileTest, EverySigbusButAGuardedReadsIsTheProgramsOwn) {
  make_file();
  MappedFile map(fd_, 3 * page_);
  ASSERT_TRUE(map);
  ASSERT_EQ(::ftruncate(fd_, 0), 0);
  // A fault on the mapping outside a guarded read ends the program as
  // SIGBUS does, guard or not: it is not taken for a read that failed.
  EXPECT_EXIT(
      {
        const MappedReadGuard guard;
        volatile char c = map.data()[page_];
        (void)c;
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  // A SIGBUS sent by a program goes to the program's own handler, and that
  // handler is its SIGBUS action again once the guard ends.
  struct sigaction own {}, before {};
  own.sa_handler = count_bus_signal;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(::sigaction(SIGBUS, &own, &before), 0);
  {
    const MappedReadGuard guard;
    ASSERT_EQ(::raise(SIGBUS), 0);
    EXPECT_EQ(g_sent_bus_signals, 1);
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGBUS, &before, &now), 0);
  EXPECT_EQ(now.sa_handler, count_bus_signal);
}

}  // namespace
}  // namespace kestro
