// DOS sharing modes: the conflict table between two opens (in one process and
// across processes), closing, creation and the refused truncating open.
#include "platform/share_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/file_lock.h"

namespace kestro {
namespace {

// Both name_of overloads only label a failing table row. The switches have no default, so a
// compiler can warn when an enumerator is added and not handled; the "?" covers values outside the
// enumeration.
const char* name_of(Access a) {
  switch (a) {
    case Access::read: return "read";
    case Access::write: return "write";
    case Access::read_write: return "read_write";
  }
  return "?";
}

const char* name_of(Share s) {
  switch (s) {
    case Share::compat: return "compat";
    case Share::deny_all: return "deny_all";
    case Share::deny_write: return "deny_write";
    case Share::deny_read: return "deny_read";
    case Share::deny_none: return "deny_none";
  }
  return "?";
}

// Gives each test a fresh file of 7 known bytes. It is made with a plain open, which takes no
// sharing locks, so a test starts with no mode in force.
class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro_share_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/NODETALY.DAT";
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "RECORDS", 7), 7);
    ::close(fd);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

// One row of the conflict table. The first open meets no other and must succeed in every row;
// allowed speaks of the second one only.
struct Pair {
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  bool allowed;
};

// Worked out from the DOS rules: the second open is refused when it asks for
// an access the first denies, or denies an access the first holds.
const Pair kTable[] = {
    {Access::read, Share::deny_none, Access::read, Share::deny_none, true},
    {Access::read_write, Share::deny_none, Access::read_write, Share::deny_none, true},
    {Access::write, Share::deny_none, Access::write, Share::deny_none, true},
    {Access::read, Share::deny_write, Access::read, Share::deny_none, true},
    {Access::read, Share::deny_write, Access::read, Share::deny_write, true},
    {Access::read, Share::deny_write, Access::write, Share::deny_none, false},
    {Access::read, Share::deny_write, Access::read_write, Share::deny_none, false},
    {Access::read_write, Share::deny_write, Access::read, Share::deny_none, true},
    {Access::read_write, Share::deny_write, Access::read, Share::deny_write, false},
    {Access::read_write, Share::deny_write, Access::read_write, Share::deny_none, false},
    {Access::write, Share::deny_none, Access::read, Share::deny_write, false},
    {Access::read, Share::deny_none, Access::read, Share::deny_write, true},
    {Access::read, Share::deny_read, Access::write, Share::deny_none, true},
    {Access::write, Share::deny_read, Access::read, Share::deny_none, false},
    {Access::read, Share::deny_none, Access::write, Share::deny_read, false},
    {Access::write, Share::deny_none, Access::write, Share::deny_read, true},
    {Access::read, Share::deny_all, Access::read, Share::deny_none, false},
    {Access::read, Share::deny_all, Access::write, Share::deny_none, false},
    {Access::write, Share::deny_all, Access::read, Share::deny_none, false},
    {Access::read, Share::deny_none, Access::read, Share::deny_all, false},
    {Access::write, Share::deny_none, Access::write, Share::deny_all, false},
    {Access::read, Share::deny_all, Access::read, Share::deny_all, false},
    // Compatibility mode: read-only acts as deny write, with write access as deny all.
    {Access::read, Share::compat, Access::read, Share::compat, true},
    {Access::read, Share::compat, Access::read, Share::deny_none, true},
    {Access::read, Share::compat, Access::write, Share::deny_none, false},
    {Access::read_write, Share::compat, Access::read, Share::compat, false},
    {Access::read_write, Share::compat, Access::read, Share::deny_none, false},
    {Access::read_write, Share::deny_none, Access::read, Share::compat, false},
};

// Two opens in one process can conflict because open-file-description locks belong to the open and
// not to the process. For example, read/deny_write holds the "read" and "denies write" bytes; a
// following write/deny_none takes the "write" byte, finds "denies write" held by the other and is
// refused.
TEST_F(ShareModeTest, ConflictTableBetweenTwoDescriptors) {
  for (const Pair& p : kTable) {
    SCOPED_TRACE(std::string(name_of(p.first_access)) + "/" + name_of(p.first_share) +
                 " then " + name_of(p.second_access) + "/" + name_of(p.second_share));
    SharedOpen first = dos_open(path_, p.first_access, p.first_share);
    ASSERT_TRUE(first.ok()) << first.error;
    SharedOpen second = dos_open(path_, p.second_access, p.second_share);
    EXPECT_EQ(second.ok(), p.allowed);
    // A refusal has to be reported as a sharing violation and not as some other failure to open.
    EXPECT_EQ(second.sharing_violation, !p.allowed);
    if (!p.allowed) {
      EXPECT_EQ(second.error, EACCES);
    }
    // A refused open has already closed its own descriptor, so there is something to close only
    // after a success.
    if (second.ok()) dos_close(second.fd);
    dos_close(first.fd);
    // Once both are closed, nothing of either is left behind.
    SharedOpen exclusive = dos_open(path_, Access::read_write, Share::deny_all);
    // Read-write with deny all asks about all four sharing bytes, so a lock left on any one of
    // them would make this open fail and would also spoil the next row.
    EXPECT_TRUE(exclusive.ok());
    dos_close(exclusive.fd);
  }
}

TEST_F(ShareModeTest, ConflictsAcrossProcesses) {
  // The child reports through ready once its open is done, then blocks on release, which keeps its
  // locks in force while the parent tries its own opens.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  // The child ends with _exit and never returns into the test framework, which would run TearDown
  // and remove the directory while the parent still needs it.
  if (pid == 0) {
    // The statistics updater's open: read-write, denying write to others.
    SharedOpen held = dos_open(path_, Access::read_write, Share::deny_write);
    // The result travels as a letter because a failed check inside the child would not be counted
    // in the parent.
    char c = held.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // This read blocks until the child has tried its open, so none of the opens below can run ahead
  // of it.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  // Reading is let through because the child denies only writing, and this open denies nothing
  // that the child holds.
  SharedOpen reader = dos_open(path_, Access::read, Share::deny_none);
  EXPECT_TRUE(reader.ok());
  SharedOpen writer = dos_open(path_, Access::read_write, Share::deny_none);
  EXPECT_TRUE(writer.sharing_violation);
  // This one asks for an access the child allows, but it denies reading and writing, which the
  // child holds, so the conflict comes from the other direction.
  SharedOpen all = dos_open(path_, Access::read, Share::deny_all);
  EXPECT_TRUE(all.sharing_violation);
  SharedOpen second_updater = dos_open(path_, Access::read_write, Share::deny_write);
  EXPECT_TRUE(second_updater.sharing_violation);
  dos_close(reader.fd);

  (void)!::write(release[1], "x", 1);
  int status = 0;
  // Waiting for the child's end comes before the retry, since its locks last until its descriptor
  // is closed, which happens at exit.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The other process has ended: its modes went with it.
  second_updater = dos_open(path_, Access::read_write, Share::deny_write);
  EXPECT_TRUE(second_updater.ok());
  dos_close(second_updater.fd);
  for (int p : {ready[0], ready[1], release[0], release[1]}) ::close(p);
}

TEST_F(ShareModeTest, RefusedTruncatingOpenLeavesTheFileAlone) {
  SharedOpen reader = dos_open(path_, Access::read, Share::deny_write);
  ASSERT_TRUE(reader.ok());
  // The reader denies writing, so this open fails in the sharing check, which dos_open makes
  // before it empties the file.
  SharedOpen create = dos_open(path_, Access::read_write, Share::deny_none, O_CREAT | O_TRUNC);
  EXPECT_TRUE(create.sharing_violation);
  EXPECT_EQ(std::filesystem::file_size(path_), 7u);
  dos_close(reader.fd);

  create = dos_open(path_, Access::read_write, Share::deny_none, O_CREAT | O_TRUNC);
  ASSERT_TRUE(create.ok());
  // The same call now gets through, and the size of 0 shows that the emptying was put off and not
  // dropped.
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
  dos_close(create.fd);
}

TEST_F(ShareModeTest, OpenErrorsAndCreation) {
  SharedOpen missing = dos_open(dir_ + "/MISSING.DAT", Access::read, Share::deny_none);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error, ENOENT);
  // The flag stays false for ordinary errors, so a caller that retries on sharing violations does
  // not retry on a missing file.
  EXPECT_FALSE(missing.sharing_violation);

  // The file does not exist yet, so it is O_CREAT that makes this open succeed.
  SharedOpen created = dos_open(dir_ + "/NEW.DAT", Access::write, Share::deny_none, O_CREAT);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_EQ(::write(created.fd, "ab", 2), 2);
  EXPECT_EQ(::fcntl(created.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  dos_close(created.fd);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/NEW.DAT"), 2u);

  SharedOpen reader = dos_open(path_, Access::read, Share::deny_none);
  ASSERT_TRUE(reader.ok());
  char buf[8];
  // The buffer is one byte larger than the file, so a result of 7 means that the whole content was
  // read.
  EXPECT_EQ(::read(reader.fd, buf, sizeof buf), 7);
  // Only opens with write access are made read-write underneath; a read-only one keeps a
  // descriptor that refuses writes.
  EXPECT_LT(::write(reader.fd, "x", 1), 0);  // read access only
  dos_close(reader.fd);
}

TEST_F(ShareModeTest, SharingModesAndRecordLocksDoNotMeet) {
  ManualClock clock(DateTime{});
  SharedOpen a = dos_open(path_, Access::read_write, Share::deny_none);
  SharedOpen b = dos_open(path_, Access::read_write, Share::deny_none);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // A lock on the whole file, however it grows, leaves the sharing bytes free...
  ASSERT_EQ(lock_region(a.fd, 0, 0, LockKind::exclusive, clock, 0), LockResult::locked);
  // This open takes its sharing bytes while the first descriptor holds the record lock, so it
  // would fail if that lock reached as far as those bytes.
  SharedOpen c = dos_open(path_, Access::read_write, Share::deny_none);
  EXPECT_TRUE(c.ok());
  // Denying write conflicts with the three opens above, which all hold write access.
  SharedOpen d = dos_open(path_, Access::read, Share::deny_write);
  EXPECT_TRUE(d.sharing_violation);  // ...which still say who may write
  // ...and the sharing locks do not stand in the way of record locks.
  EXPECT_EQ(lock_region(b.fd, 0, 78, LockKind::exclusive, clock, 0), LockResult::timed_out);
  unlock_region(a.fd, 0, 0);
  // The same request timed out a moment ago and succeeds now, so it was the other descriptor's
  // record lock that stood in the way and not a sharing byte.
  EXPECT_EQ(lock_region(b.fd, 0, 78, LockKind::exclusive, clock, 0), LockResult::locked);
  // The refused open is left out, because dos_open closed its descriptor before returning.
  for (int fd : {a.fd, b.fd, c.fd}) dos_close(fd);
}

}  // namespace
}  // namespace kestro
