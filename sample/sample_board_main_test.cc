// kestro-sample-board as a sysop runs it: from a source tree's sample/, and
// installed, where it finds the screens in ../share/kestro/sample and
// nodetaly beside itself; a board that is there is never written over.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program with `args`, standard output and error to files in
// `dir`; returns its exit status.
int run(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
        const fs::path& cwd = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    if (!freopen((dir / "out").c_str(), "w", stdout) || !freopen((dir / "err").c_str(), "w", stderr))
      _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class SampleBoardMaker : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro-board-maker-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  const fs::path source_ = KESTRO_TEST_SOURCE_DIR;
};

TEST_F(SampleBoardMaker, WritesANewBoardAndNeverWritesOverOne) {
  const fs::path board = dir_ / "board";
  ASSERT_EQ(run(KESTRO_SAMPLE_BOARD_PROGRAM,
                {board.string(), (source_ / "sample").string(), "/usr/bin/env"}, dir_),
            0)
      << slurp(dir_ / "err");
  for (const char* f : {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "NODETALY.DAT", "CALLER",
                        "text/logo.kxg", "fon/VERIFY.FON", "fon/areacode.fon"})
    EXPECT_TRUE(fs::exists(board / f)) << f;
  EXPECT_EQ(fs::file_size(board / "USERS"), 800u);
  EXPECT_EQ(fs::file_size(board / "KESTRO.DAT"), 234u);
  EXPECT_EQ(fs::file_size(board / "NODETALY.DAT"), 2u * 77u);
  EXPECT_EQ(fs::read_symlink(board / "NODETALY"), fs::path("/usr/bin/env"));
  EXPECT_EQ(slurp(board / "PCBOARD.SYS").substr(18, 5), "Local");

  // The sysop has changed his board since: a second run touches nothing.
  std::ofstream(board / "USERS", std::ios::app) << "mine";
  const std::string users = slurp(board / "USERS");
  EXPECT_EQ(run(KESTRO_SAMPLE_BOARD_PROGRAM, {board.string(), (source_ / "sample").string()}, dir_),
            1);
  EXPECT_NE(slurp(dir_ / "err").find("is not empty"), std::string::npos) << slurp(dir_ / "err");
  EXPECT_EQ(slurp(board / "USERS"), users);

  // A file in the way is refused as well; an empty directory is taken.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(run(KESTRO_SAMPLE_BOARD_PROGRAM, {(dir_ / "file").string(), (source_ / "sample").string()},
                dir_),
            1);
  EXPECT_EQ(slurp(dir_ / "file"), "x");
  fs::create_directory(dir_ / "empty");
  EXPECT_EQ(run(KESTRO_SAMPLE_BOARD_PROGRAM,
                {"--remote", (dir_ / "empty").string(), (source_ / "sample").string()}, dir_),
            0);
  // --remote: a caller on COM1 at 9600, no link without a nodetaly.
  const std::string pcb = slurp(dir_ / "empty" / "PCBOARD.SYS");
  EXPECT_EQ(pcb.substr(18, 5), "9600 ");
  EXPECT_FALSE(fs::is_symlink(dir_ / "empty" / "NODETALY"));
}

TEST_F(SampleBoardMaker, InstalledItFindsTheScreensAndNodetalyBesideIt) {
  // An installed tree: PREFIX/bin/kestro-sample-board and nodetaly,
  // PREFIX/share/kestro/sample/{text,fon}.
  const fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "kestro");
  fs::copy_file(KESTRO_SAMPLE_BOARD_PROGRAM, prefix / "bin" / "kestro-sample-board");
  std::ofstream(prefix / "bin" / "nodetaly") << "#!/bin/sh\n";
  fs::copy(source_ / "sample", prefix / "share" / "kestro" / "sample", fs::copy_options::recursive);
  // Installed screens are read-only to the sysop; his board's copies are not.
  for (const auto& e : fs::recursive_directory_iterator(prefix / "share"))
    if (e.is_regular_file()) fs::permissions(e.path(), fs::perms(0444));

  const fs::path board = dir_ / "board";
  ASSERT_EQ(run(prefix / "bin" / "kestro-sample-board", {board.string()}, dir_), 0)
      << slurp(dir_ / "err");
  EXPECT_EQ(slurp(board / "text" / "logo.kxg"), slurp(source_ / "sample" / "text" / "logo.kxg"));
  EXPECT_EQ(fs::read_symlink(board / "NODETALY"), prefix / "bin" / "nodetaly");
  EXPECT_TRUE((fs::status(board / "text" / "logo.kxg").permissions() & fs::perms::owner_write) !=
              fs::perms::none);
  EXPECT_EQ(slurp(dir_ / "out"), "sample board written to " + board.string() + "\n");

  // Without the screens it says where it looked.
  fs::permissions(prefix / "share", fs::perms(0755), fs::perm_options::replace);
  fs::remove_all(prefix / "share" / "kestro");
  EXPECT_EQ(run(prefix / "bin" / "kestro-sample-board", {(dir_ / "other").string()}, dir_), 1);
  EXPECT_NE(slurp(dir_ / "err").find((prefix / "share" / "kestro" / "sample").string()),
            std::string::npos)
      << slurp(dir_ / "err");
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

#ifdef KESTRO_MACDSP_PROGRAM
TEST_F(SampleBoardMaker, TheBoardGivesMacdspItsSettingsAndAScreen) {
  const fs::path board = dir_ / "board";
  ASSERT_EQ(run(KESTRO_SAMPLE_BOARD_PROGRAM, {board.string(), (source_ / "sample").string()}, dir_),
            0)
      << slurp(dir_ / "err");
  const std::string dat = slurp(board / "PCBOARD.DAT");
  std::vector<std::string> lines;
  for (size_t at = 0; at < dat.size();) {
    const size_t end = dat.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(dat.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 190u);
  EXPECT_EQ(lines[30 - 1], (fs::absolute(board) / "CALLER").string());
  EXPECT_EQ(lines[90 - 1], "0");
  EXPECT_EQ(lines[91 - 1], "1");
  EXPECT_EQ(lines[94 - 1], "The Lantern Hall BBS");
  EXPECT_EQ(lines[189 - 1], "08:00");
  EXPECT_EQ(lines[190 - 1], "22:00");

  // As the README tries it: from the board, a plain caller's view.
  ASSERT_EQ(run(KESTRO_MACDSP_PROGRAM, {"--preview", "--plain", ".", "NEWS"}, dir_, board), 0)
      << slurp(dir_ / "err");
  EXPECT_EQ(slurp(dir_ / "err"), "");  // no file missing
  const std::string out = slurp(dir_ / "out");
  for (const char* text : {"Welcome to The Lantern Hall BBS, node 1!", "Hello NEW CALLER (NEW to",
                           "You came in at Local and have 55 minutes left", "The sysop is in from 08:00 to 22:00",
                           "the next event is at 04:00"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  EXPECT_EQ(out.find('@'), std::string::npos) << out;  // every macro and colour code taken
  // An ANSI caller gets the colours.
  ASSERT_EQ(run(KESTRO_MACDSP_PROGRAM, {"--preview", ".", "NEWS"}, dir_, board), 0);
  EXPECT_NE(slurp(dir_ / "out").find("\x1b["), std::string::npos);
}
#endif

}  // namespace
