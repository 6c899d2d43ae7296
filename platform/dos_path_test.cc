// DOS path resolution against a real directory tree: drive mapping, both
// separators, mixed case, new names, "." and "..", and the program search.
#include "platform/dos_path.h"
#include "platform/env_guard.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace kestro {
namespace {

// Changes the working directory for a scope. Declared inside a test body, it is destroyed before
// TearDown runs, so the process has left the temporary tree by the time that tree is deleted.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) {
    char buf[PATH_MAX];
    old_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  // The "!" uses the result of chdir; with GCC a cast to void alone does not silence the
  // unused-result warning.
  ~CwdGuard() { (void)!::chdir(old_.c_str()); }

 private:
  std::string old_;
};

// The mode is set with chmod because fopen never creates a file with execute bits, which the
// program search tests for. A failed ASSERT leaves only this helper, not the test that called it.
void touch(const std::string& p, mode_t mode = 0644) {
  FILE* f = std::fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr) << p;
  std::fclose(f);
  ::chmod(p.c_str(), mode);
}

// A BBS tree as a Linux sysop might have copied it: mixed-case spellings.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kestro_dospath_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(::mkdir((root_ + "/Fon").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/Text").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/PCB").c_str(), 0755), 0);
    // Two names that differ only in case, for the tie-break between matches; this needs a
    // case-sensitive file system under /tmp.
    ASSERT_EQ(::mkdir((root_ + "/Dup").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/DUP").c_str(), 0755), 0);
    touch(root_ + "/Fon/VERIFY.fon");
    touch(root_ + "/Text/Intro.KX");
    touch(root_ + "/PCB/NODETALY", 0755);
    touch(root_ + "/PCB/Tool.com", 0755);
    touch(root_ + "/PCB/README", 0644);
    // A directory with execute permission passes the access check, so only the regular-file check
    // can keep it from being taken for a program.
    ASSERT_EQ(::mkdir((root_ + "/PCB/SUBDIR.EXE").c_str(), 0755), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
};

TEST_F(DosPathTest, ResolvesDrivePathsCaseInsensitively) {
  // With C: mapped to the tree, "C:\FON\VERIFY.FON" becomes the parts FON and VERIFY.FON under
  // root_. Neither exists as spelled, so each is looked up in its directory and gives Fon, then
  // VERIFY.fon. For "C:\dup" both entries match, and DUP wins because 'U' sorts before 'u'.
  EnvGuard drive("DOS_DRIVE_C", root_.c_str());
  struct Case {
    const char* dos;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\FON\\VERIFY.FON", root_ + "/Fon/VERIFY.fon"},
      {"c:/fon/verify.fon", root_ + "/Fon/VERIFY.fon"},
      {"C:\\Fon/verify.FON", root_ + "/Fon/VERIFY.fon"},
      {"C:\\\\FON\\\\VERIFY.FON", root_ + "/Fon/VERIFY.fon"},  // doubled separators
      {"C:\\FON\\", root_ + "/Fon"},
      {"C:FON\\VERIFY.FON", root_ + "/Fon/VERIFY.fon"},  // no per-drive directory
      {"C:", root_},
      {"C:\\", root_},
      // A new file under an existing directory takes the spelling given.
      {"C:\\FON\\VERIFY.TMP", root_ + "/Fon/VERIFY.TMP"},
      {"c:\\fon\\verify.$$$", root_ + "/Fon/verify.$$$"},
      // Below a missing directory every component keeps its spelling.
      {"C:\\NEWDIR\\Sub\\X.Y", root_ + "/NEWDIR/Sub/X.Y"},
      {"C:\\FON\\..\\TEXT\\.\\intro.kx", root_ + "/Text/Intro.KX"},
      {"C:\\.\\TEXT\\..\\FON", root_ + "/Fon"},
      // ".." never climbs above the drive's root.
      {"C:\\..\\..\\FON\\VERIFY.FON", root_ + "/Fon/VERIFY.fon"},
      // The exact spelling wins; otherwise the smallest in byte order.
      {"C:\\Dup", root_ + "/Dup"},
      {"C:\\DUP", root_ + "/DUP"},
      {"C:\\dup", root_ + "/DUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(resolve_dos_path(c.dos), c.expected);
  }
}

TEST_F(DosPathTest, UnmappedDriveStartsAtRootAndLinuxPathsPassThrough) {
  // A null value unsets the variable, so D: falls back to "/" even if the environment running the
  // tests maps it.
  EnvGuard drive("DOS_DRIVE_D", nullptr);
  // For /tmp/kestro_dospath_ab12cd this is tmp/kestro_dospath_ab12cd, so the paths built below mix
  // both separators.
  const std::string tail = root_.substr(1);  // without the leading "/"
  EXPECT_EQ(resolve_dos_path("D:\\" + tail + "\\FON\\VERIFY.FON"), root_ + "/Fon/VERIFY.fon");
  EXPECT_EQ(resolve_dos_path("d:/" + tail + "/fon"), root_ + "/Fon");
  EXPECT_EQ(resolve_dos_path(root_ + "/Fon/VERIFY.fon"), root_ + "/Fon/VERIFY.fon");
  EXPECT_EQ(resolve_dos_path(root_ + "/fon/verify.fon"), root_ + "/Fon/VERIFY.fon");
  EXPECT_EQ(resolve_dos_path("\\" + tail + "\\TEXT"), root_ + "/Text");
  EXPECT_EQ(resolve_dos_path("/"), "/");
  EnvGuard slash("DOS_DRIVE_E", (root_ + "/").c_str());  // a trailing "/" in the mapping
  EXPECT_EQ(resolve_dos_path("E:\\fon"), root_ + "/Fon");
  // With no components to join, the mapping comes back as it was given, trailing "/" included.
  EXPECT_EQ(resolve_dos_path("e:"), root_ + "/");
}

TEST_F(DosPathTest, RelativePathsStayRelative) {
  CwdGuard cwd(root_ + "/Fon");
  EXPECT_EQ(resolve_dos_path("VERIFY.FON"), "VERIFY.fon");
  EXPECT_EQ(resolve_dos_path(".\\verify.fon"), "VERIFY.fon");
  // Nothing precedes the "..", so it is counted as a climb and put back in front: "..", then Text,
  // then Intro.KX, each looked up from the working directory.
  EXPECT_EQ(resolve_dos_path("..\\TEXT\\INTRO.KX"), "../Text/Intro.KX");
  // The first ".." is kept as a climb, while the second only cancels FON, leaving "../Text".
  EXPECT_EQ(resolve_dos_path("..\\FON\\..\\text"), "../Text");
  EXPECT_EQ(resolve_dos_path("NEW.LOG"), "NEW.LOG");
  EXPECT_EQ(resolve_dos_path("."), ".");
  EXPECT_EQ(resolve_dos_path(""), ".");
}

// Works on the strings alone, so it needs no directory tree. The directory part loses its final
// separator unless that separator is the root, and a path ending in a separator has an empty last
// component.
TEST(DosPathNames, DirnameAndBasename) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"C:\\PCB\\PCBOARD.SYS", "C:\\PCB", "PCBOARD.SYS"},
      {"C:\\PCBOARD.SYS", "C:\\", "PCBOARD.SYS"},
      {"C:PCBOARD.SYS", "C:", "PCBOARD.SYS"},
      {"PCBOARD.SYS", "", "PCBOARD.SYS"},
      {"\\PCB\\NODE1/PCBOARD.SYS", "\\PCB\\NODE1", "PCBOARD.SYS"},
      {"/srv/bbs/pcboard.sys", "/srv/bbs", "pcboard.sys"},
      {"/pcboard.sys", "/", "pcboard.sys"},
      {"fon\\", "fon", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dos_dirname(c.path), c.dir);
    EXPECT_EQ(dos_basename(c.path), c.base);
  }
}

TEST_F(DosPathTest, ResolvesProgramsWithAndWithoutDosEndings) {
  EnvGuard drive("DOS_DRIVE_C", root_.c_str());
  // NODETALY.EXE is tried first and is missing; the name without its ending then matches.
  EXPECT_EQ(resolve_program("C:\\PCB\\NODETALY.EXE"), root_ + "/PCB/NODETALY");
  EXPECT_EQ(resolve_program("c:\\pcb\\nodetaly"), root_ + "/PCB/NODETALY");
  // TOOL and TOOL.EXE do not exist, so the third candidate, TOOL.COM, finds Tool.com.
  EXPECT_EQ(resolve_program("C:\\PCB\\TOOL"), root_ + "/PCB/Tool.com");
  EXPECT_EQ(resolve_program("C:\\PCB\\TOOL.COM"), root_ + "/PCB/Tool.com");
  // Not executable, a directory, or missing: nothing to run.
  EXPECT_EQ(resolve_program("C:\\PCB\\README"), std::nullopt);
  // The candidate SUBDIR.EXE does exist, but as a directory.
  EXPECT_EQ(resolve_program("C:\\PCB\\SUBDIR"), std::nullopt);
  EXPECT_EQ(resolve_program("C:\\PCB\\MISSING.EXE"), std::nullopt);
  EXPECT_EQ(resolve_program(""), std::nullopt);
}

TEST_F(DosPathTest, BareProgramNameSearchesWorkingDirectoryThenPath) {
  // The missing first directory shows that the search carries on to the next PATH entry.
  EnvGuard path("PATH", ("/nonexistent:" + root_ + "/PCB").c_str());
  {
    CwdGuard cwd(root_ + "/Text");
    EXPECT_EQ(resolve_program("NODETALY.EXE"), root_ + "/PCB/NODETALY");
    EXPECT_EQ(resolve_program("NOSUCH.EXE"), std::nullopt);
  }
  // A copy in the working directory is found before the one along PATH.
  touch(root_ + "/Text/nodetaly.exe", 0755);
  CwdGuard cwd(root_ + "/Text");
  // The lookup gives a name without a slash, so "./" is put in front to keep a later PATH search
  // from picking another copy.
  EXPECT_EQ(resolve_program("NODETALY.EXE"), "./nodetaly.exe");
}

}  // namespace
}  // namespace kestro
