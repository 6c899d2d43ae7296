// Whole-buffer I/O: large reads, writes through a pipe that takes them in
// pieces, a write cut short by a file size limit (reported, never taken for
// success), positioned writes and fsync of files and directories.
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace kestro {
namespace {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro_fileio_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
  }

  std::string dir_;
};

TEST_F(FileIoTest, WritesAndReadsWholeFilesLargerThanOneBuffer) {
  const std::string data = pattern(100'000);
  const std::string path = dir_ + "/BIG.DAT";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_all(fd, data), 0);
  ::close(fd);
  std::string back = "kept:";
  ASSERT_EQ(read_file(path, back), 0);
  EXPECT_EQ(back, "kept:" + data);  // read_file appends

  std::string none;
  EXPECT_EQ(read_file(dir_ + "/MISSING", none), ENOENT);
  EXPECT_EQ(write_all(-1, "x"), EBADF);
}

TEST_F(FileIoTest, PipeTakesALargeWriteInPieces) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string data = pattern(1 << 20);  // far more than a pipe holds at once
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    ::_exit(write_all(p[1], data) == 0 ? 0 : 1);
  }
  ::close(p[1]);
  std::string got;
  EXPECT_EQ(read_all(p[0], got), 0);
  ::close(p[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, data);
}

TEST_F(FileIoTest, WriteCutShortByAFullFileIsAnError) {
  const std::string path = dir_ + "/FULL.DAT";
  pid_t pid = ::fork();
  if (pid == 0) {
    // A file size limit of 100 bytes: the first write stops at 100, the next fails.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    int err = write_all(fd, pattern(250));
    int perr = pwrite_all(fd, pattern(50), 80);
    ::_exit(err == EFBIG && perr == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

TEST_F(FileIoTest, PositionedWriteReplacesBytesInPlace) {
  const std::string path = dir_ + "/REC.DAT";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_all(fd, "0123456789"), 0);
  ASSERT_EQ(pwrite_all(fd, "ab", 3), 0);
  ASSERT_EQ(pwrite_all(fd, "XY", 12), 0);  // past the end leaves a hole of zeros
  ::close(fd);
  std::string back;
  ASSERT_EQ(read_file(path, back), 0);
  EXPECT_EQ(back, std::string("012ab56789\0\0XY", 14));
}

TEST_F(FileIoTest, FsyncsFilesAndDirectories) {
  const std::string path = dir_ + "/VERIFY.TMP";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fsync_path(path), 0);
  EXPECT_EQ(fsync_path(dir_), 0);  // makes a rename inside it durable
  EXPECT_EQ(fsync_path(dir_ + "/MISSING"), ENOENT);
}

}  // namespace
}  // namespace kestro
