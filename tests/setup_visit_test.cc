// The door reads what KSTSETUP writes: a configuration edited on the setup
// forms drives a whole local visit of the door on a sample board.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "door/door.h"
#include "door/visit_test_support.h"
#include "formats/users_record.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "sample/sample_board.h"
#include "setup/kstsetup.h"
#include "setup/test_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using setup_testing::read_bytes;
using setup_testing::ScriptConsole;
using setup_testing::TempDir;
using setup_testing::write_bytes;

class SetupThenVisit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    const char* src = std::getenv("KESTRO_SOURCE_DIR");
    const fs::path source = src ? fs::path(src) : fs::path(KESTRO_TEST_SOURCE_DIR);
    const fs::path dir = dir_.path();
    fs::copy(source / "sample" / "text", dir / "text", fs::copy_options::recursive);
    fs::create_directories(dir / "fon");
    for (const char* f : {"areacode.fon", "prefix.fon", "prefixld.fon", "VERIFY.FON"})
      write_bytes((dir / "fon" / f).string(), "");
    SampleBoard board = sample_board();
    board.drop.caller_ansi = false;
    board.drop.graphics_on = false;
    ASSERT_EQ(write_board_files(dir, board), "");
    users_ = read_bytes(dir_.file("USERS"));
    pcboard_ = read_bytes(dir_.file("PCBOARD.SYS"));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { (void)chdir(old_cwd_); }

  int setup(std::vector<std::string> args, std::string_view script) {
    ScriptConsole console(clock_);
    console.push(script);
    SetupEnv env(clock_, out_, err_, [&]() -> Console& { return console; });
    return kstsetup_main(args, env);
  }
  int visit(std::string_view keys) {
    // The door's paced keyboard: its screens drop keys typed ahead of them.
    visit_testing::PacedConsole console(clock_);
    console.inner().push_keys(keys);
    console.inner().set_end_after_keys(true);
    KestroSurroundings s{clock_, console, nullptr, true,
                         [](const std::string&, const std::vector<std::string>&, bool) { return 0; }};
    const int code = kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, std::move(s));
    last_showed_duplicate_ = console.showed("Phone NUMBER FOUND in SEARCH !");
    return code;
  }
  int level_of_new_caller() {
    const std::string users = read_bytes(dir_.file("USERS"));
    return decode_user_record(Bytes(reinterpret_cast<const uint8_t*>(users.data()) + kUsersRecordSize,
                                    kUsersRecordSize))
        .security_level;
  }

  TempDir dir_;
  char old_cwd_[4096];
  ManualClock clock_{DateTime{1992, 3, 2, 7, 0, 0, 0, 1}};
  std::ostringstream out_, err_;
  std::string users_, pcboard_;
  bool last_showed_duplicate_ = false;
};

// A local caller: the two pauses, not long distance, no help, C, the
// number, confirmed, no MNP modem.
constexpr std::string_view kNumber = "\n\nN\nN\nC\n555\n0123\nY\nN\n";

TEST_F(SetupThenVisit, TheDoorUsesTheUpgradeLevelAndDuplicatePolicyEditedOnTheForms) {
  // Security level GIVEN 60 on the last form, duplicates refused (1) on the first.
  ASSERT_EQ(setup({"KESTRO.DAT"}, "c{Down}{Down}{Down}{Down}60\n{Esc}a{Down}{Down}1\n{Esc}d"), 10);
  ASSERT_EQ(setup({"--print", "KESTRO.DAT"}, ""), 0);
  EXPECT_NE(out_.str().find("upgrade_level = 60\n"), std::string::npos);
  EXPECT_NE(out_.str().find("duplicate_policy = 1\n"), std::string::npos);

  // The verification raises the caller to 60 and records the number.
  EXPECT_EQ(visit(std::string(kNumber) + "\n\nSECRET\n\n\n\n"), 60);
  EXPECT_EQ(level_of_new_caller(), 60);
  EXPECT_EQ(read_bytes(dir_.file("fon/VERIFY.FON")).substr(0, 12), "813-555-0123");

  // The same caller again, as new: the number is found and, under policy 1,
  // refused without a disconnect.
  write_bytes(dir_.file("USERS"), users_);
  write_bytes(dir_.file("PCBOARD.SYS"), pcboard_);
  EXPECT_EQ(visit(std::string(kNumber) + "\n\n"), 0);
  EXPECT_TRUE(last_showed_duplicate_);
  EXPECT_EQ(level_of_new_caller(), 10);
}

}  // namespace
}  // namespace kestro
