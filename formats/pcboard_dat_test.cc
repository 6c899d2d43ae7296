// PCBOARD.DAT lines: whole lines of any length, CR / LF cut, missing lines
// empty, a FIFO or directory in the file's place refused at once.
#include "formats/pcboard_dat.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::TempDir;
using testing::write_bytes;

TEST(PcboardDat, LongLineDoesNotShiftLaterLines) {
  // Line 2 is 300 characters: a reader of 79-character pieces would take
  // it for four lines and every later number would be wrong.
  std::string content = "line one\r\n" + std::string(300, 'x') + "\r\nline three\r\n";
  PcboardDat dat;
  dat.parse(content);
  ASSERT_EQ(dat.line_count(), 3u);
  EXPECT_EQ(dat.line(1), "line one");
  EXPECT_EQ(dat.line(2).size(), 300u);
  EXPECT_EQ(dat.line(3), "line three");
  EXPECT_EQ(dat.value(2, 63), std::string(63, 'x'));
}

TEST(PcboardDat, LineEndsAndMissingLines) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", 2, "b"},
      {"LF only", "a\nb\n", 2, "b"},
      {"last line without end", "a\r\nb", 2, "b"},
      {"blanks are kept", "a\r\n  3 \r\n", 2, "  3 "},
      {"empty line", "a\r\n\r\nc\r\n", 2, ""},
      {"past the end", "a\r\nb\r\n", 3, ""},
      {"line 0", "a\r\n", 0, ""},
      {"empty file", "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcboardDat dat;
    dat.parse(c.content);
    EXPECT_EQ(dat.line(c.n), c.expected);
  }
}

TEST(PcboardDat, MaxLinesStopsReading) {
  PcboardDat dat;
  dat.parse("1\r\n2\r\n3\r\n", 2);
  EXPECT_EQ(dat.line_count(), 2u);
  EXPECT_EQ(dat.line(3), "");
}

// A board's PCBOARD.DAT grown to 2 GiB past the lines the programs use (a
// hole of a sparse file here), or one line longer than any setting: the
// file is read only as far as the last line asked for and keeps only the
// first kPcboardDatLineLimit bytes of a line, so a reader whose address
// space leaves it 64 MiB to spare still gets its lines.
TEST(PcboardDat, AHugeFileIsReadOnlyAsFarAsTheLinesAskedFor) {
  TempDir dir;
  std::string head;
  for (int n = 1; n <= 190; ++n) head += "line " + std::to_string(n) + "\r\n";
  const std::string long_line(kPcboardDatLineLimit + 1000, 'x');
  write_bytes(dir.file("PCBOARD.DAT"), long_line + "\r\n" + head);
  ASSERT_EQ(::truncate(dir.file("PCBOARD.DAT").c_str(), off_t{2} << 30), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!kestro::testing::limit_address_space_growth(64)) ::_exit(2);
    PcboardDat dat;
    if (dat.load(dir.file("PCBOARD.DAT"), 191) != 0) ::_exit(3);
    const bool ok = dat.line_count() == 191 &&
                    dat.line(1) == std::string(kPcboardDatLineLimit, 'x') &&
                    dat.line(2) == "line 1" && dat.line(191) == "line 190";
    ::_exit(ok ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the reader died (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The same cut when the text is parsed whole.
  PcboardDat parsed;
  parsed.parse(long_line + "\r\nnext\r\n");
  EXPECT_EQ(parsed.line(1), std::string(kPcboardDatLineLimit, 'x'));
  EXPECT_EQ(parsed.line(2), "next");
}

TEST(PcboardDat, LoadFromFileAndErrors) {
  TempDir dir;
  write_bytes(dir.file("PCBOARD.DAT"), std::string("first\r\nsecond\r\n"));
  PcboardDat dat;
  ASSERT_EQ(dat.load(dir.file("PCBOARD.DAT")), 0);
  EXPECT_EQ(dat.line(2), "second");

  EXPECT_EQ(dat.load(dir.file("MISSING.DAT")), ENOENT);
  EXPECT_EQ(dat.line_count(), 0u);
  ASSERT_EQ(::mkfifo(dir.file("FIFO.DAT").c_str(), 0644), 0);
  EXPECT_NE(dat.load(dir.file("FIFO.DAT")), 0);  // refused, never a wait
  ASSERT_EQ(::mkdir(dir.file("DIR.DAT").c_str(), 0755), 0);
  EXPECT_EQ(dat.load(dir.file("DIR.DAT")), EISDIR);
}

}  // namespace
}  // namespace kestro
