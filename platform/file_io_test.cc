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

// Whatever stands at a file's place, opening it returns at once: a regular
// file opens (blocking again, so reads and writes behave as usual); a FIFO
// with or without a writer, a directory or a device is refused with the
// error its caller reports as that file's open failure.
TEST_F(FileIoTest, OpensOnlyRegularFilesAndNeverWaits) {
  const std::string file = dir_ + "/KESTRO.DAT";
  const std::string fifo = dir_ + "/DOOR.SYS";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write_all(fd, "data"), 0);
    ::close(fd);
  }
  struct Case {
    const char* what;
    std::string path;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {"regular file, read", file, O_RDONLY, 0},
      {"regular file, append", file, O_WRONLY | O_APPEND, 0},
      {"missing file, created", dir_ + "/NEW.LOG", O_RDWR | O_CREAT, 0},
      {"missing file", dir_ + "/MISSING", O_RDONLY, ENOENT},
      {"FIFO without writer, read", fifo, O_RDONLY, EINVAL},
      {"FIFO, read-write", fifo, O_RDWR, EINVAL},
      {"FIFO without reader, append", fifo, O_WRONLY | O_APPEND | O_CREAT, ENXIO},
      {"directory, read", dir_, O_RDONLY, EISDIR},
      {"character device", "/dev/null", O_RDONLY, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    const int fd = open_regular_file(c.path, c.flags);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
  }
  std::string out;
  EXPECT_EQ(read_file(fifo, out), EINVAL);
  EXPECT_EQ(read_file(dir_, out), EISDIR);
  EXPECT_EQ(read_file(file, out), 0);
  EXPECT_EQ(out, "data");
}

// A FIFO that somebody holds open for reading is still refused (an append to
// it would stall once the pipe is full), and nothing was written into it.
TEST_F(FileIoTest, RefusesAFifoThatHasAReader) {
  const std::string fifo = dir_ + "/CALLER";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(open_regular_file(fifo, O_WRONLY | O_APPEND), -1);
  EXPECT_EQ(errno, EINVAL);
  char c;
  EXPECT_EQ(::read(reader, &c, 1), 0);  // empty, and no writer ever came
  ::close(reader);
}

}  // namespace
}  // namespace kestro
