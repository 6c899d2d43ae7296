// Text file display: paging across the 2000-byte read blocks, the answers at
// the More prompt, TAB and ^Z, Ctrl-K, the open failure, read-only screens,
// show_screen's choice of the plain or ANSI form, and a text from memory.
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

using rt_test::count_of;
using rt_test::write_bytes;

class ShowFileTest : public rt_test::VisitTest {
 public:
  // Answers each More prompt with the next of `answers` as it appears.
  void answer_prompts(std::vector<std::string> answers) {
    answers_ = std::move(answers);
    answered_ = 0;
    line->set_responder([this](ScriptedLine& l, std::string_view) {
      if (count_of(l.written(), "More: ") > answered_ && answered_ < answers_.size()) {
        l.feed(answers_[answered_++] + "\r");
      }
    });
  }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir + "/" + name;
    write_bytes(path, content);
    return path;
  }

  std::vector<std::string> answers_;
  size_t answered_ = 0;
};

std::string text_line(int n, size_t width) {
  std::string s = "line " + std::to_string(n) + " ";
  s.resize(width, '.');
  return s + "\n";
}

// 23 lines of which the 23rd ends exactly at byte 2000, an empty line, then
// lines 25 to 54.
std::string block_boundary_file() {
  std::string f;
  for (int i = 1; i <= 22; ++i) f += text_line(i, 86);
  f += text_line(23, 85);
  EXPECT_EQ(f.size(), 2000u);
  f += "\n";
  for (int i = 25; i <= 54; ++i) f += text_line(i, 20);
  return f;
}

// The file's lines shown before each More prompt.
std::vector<int> lines_before_prompts(const std::string& written) {
  std::vector<int> out;
  int lines = 0;
  size_t pos = written.find("\r\n") + 2;  // the newline before the file
  for (;;) {
    const size_t more = written.find("More: ", pos);
    const size_t end = more == std::string::npos ? written.size() : more;
    for (size_t i = pos; i < end; ++i) lines += written[i] == '\n';
    if (more == std::string::npos) break;
    out.push_back(lines);
    pos = written.find("nonstop? ", more) + 9;
  }
  out.push_back(lines);
  return out;
}

TEST_F(ShowFileTest, PagesByLinesAcrossBlockBoundaries) {
  drop.caller_ansi = false;
  start_ok();
  ASSERT_EQ(rt->drop().page_length, 23);
  answer_prompts({"", ""});
  EXPECT_EQ(rt->door_show_file(file("PAGES.KX", block_boundary_file())), 0);
  // Prompts after lines 23 and 46; the last 8 lines follow without one.
  EXPECT_EQ(lines_before_prompts(line->written()), (std::vector<int>{23, 46, 54}));
}

TEST_F(ShowFileTest, PagesByLinesAcrossTheReadsOfALongFile) {
  // 1500 lines of 100 bytes: the file is read in several reads, each of many
  // blocks; the prompts still come every 23 lines, and every line arrives.
  std::string f;
  for (int i = 1; i <= 1500; ++i) f += text_line(i, 99);
  std::vector<int> expected;
  for (int n = 23; n < 1500; n += 23) expected.push_back(n);
  expected.push_back(1500);
  drop.caller_ansi = false;
  start_ok();
  answer_prompts(std::vector<std::string>(expected.size(), ""));
  EXPECT_EQ(rt->door_show_file(file("LONG.KX", f)), 0);
  EXPECT_EQ(lines_before_prompts(line->written()), expected);
  EXPECT_NE(line->written().find(text_line(1500, 99)), std::string::npos);
}

TEST_F(ShowFileTest, AnswersAtThePrompt) {
  struct Case {
    std::string answer;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"N", {23, 23}},
      {"NS", {23, 54}},
      {"Y", {23, 46, 54}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    drop.caller_ansi = false;
    start_ok();
    answer_prompts({c.answer, c.answer});
    EXPECT_EQ(rt->door_show_file(file("PAGES.KX", block_boundary_file())), 0);
    EXPECT_EQ(lines_before_prompts(line->written()), c.lines);
    reset();
  }
}

TEST_F(ShowFileTest, ThePageEndsWithTheFile) {
  // No More prompt after the last page: a file of exactly one page, also
  // when an editor left its ^Z end mark (and junk) after the last line.
  struct Case {
    const char* name;
    std::string tail;  // after 23 lines
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"one page", "", {23}},
      {"one page and ^Z", "\x1A", {23}},
      {"one page, ^Z and junk", "\x1A" "junk\n", {23}},
      {"one line more", "last\n", {23, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drop.caller_ansi = false;
    start_ok();
    answer_prompts({""});
    std::string f;
    for (int i = 1; i <= 23; ++i) f += text_line(i, 20);
    EXPECT_EQ(rt->door_show_file(file("PAGE.KX", f + c.tail)), 0);
    EXPECT_EQ(lines_before_prompts(line->written()), c.lines);
    reset();
  }
}

TEST_F(ShowFileTest, ATextInMemoryShowsAsTheSameFileDoes) {
  // The door's search matches go through door_show_text: the caller gets
  // the same bytes, prompts and stops as from the file.
  for (const std::string answer : {"", "N", "NS"}) {
    SCOPED_TRACE(answer);
    auto shown = [&](bool from_memory) {
      reset();
      drop.caller_ansi = false;
      start_ok();
      answer_prompts({answer, answer});
      EXPECT_EQ(from_memory ? rt->door_show_text(block_boundary_file())
                            : rt->door_show_file(file("PAGES.KX", block_boundary_file())),
                0);
      return line->written();
    };
    const std::string from_file = shown(false);
    EXPECT_EQ(shown(true), from_file);
  }
}

TEST_F(ShowFileTest, NsTypedBeforeShowsWithoutPauses) {
  drop.caller_ansi = false;
  start_ok();
  line->feed("I NS\r");
  rt->door_input();
  ASSERT_TRUE(rt->door_next_param());  // the door took "I"
  EXPECT_EQ(rt->door_show_file(file("PAGES.KX", block_boundary_file())), 0);
  EXPECT_EQ(count_of(line->written(), "More: "), 0u);
}

TEST_F(ShowFileTest, PageLengthZeroNeverPauses) {
  caller.user_page_length = 0;
  start_ok();
  EXPECT_EQ(rt->door_show_file(file("PAGES.KX", block_boundary_file())), 0);
  EXPECT_EQ(count_of(line->written(), "More: "), 0u);
  EXPECT_EQ(count_of(line->written(), "line 54 "), 1u);
}

TEST_F(ShowFileTest, TabsAndCtrlZ) {
  start_ok();
  EXPECT_EQ(rt->door_show_file(file("T.KX", "a\tb\r\nend\x1Ahidden\r\nmore\r\n")), 0);
  EXPECT_EQ(line->written(), "\r\na b\r\nend");
}

TEST_F(ShowFileTest, ANulEndsThePiecesText) {
  // Pieces are C strings to the output: a NUL drops the rest of its piece
  // (254 bytes from the piece's start), and the next piece shows again.
  start_ok();
  const std::string f = "abc" + std::string(1, '\0') + std::string(300, 'x') + "END";
  EXPECT_EQ(rt->door_show_file(file("NUL.KX", f)), 0);
  EXPECT_EQ(line->written(), "\r\nabc" + std::string(50, 'x') + "END");
}

TEST_F(ShowFileTest, CtrlKStopsAfterThePiece) {
  start_ok();
  std::string big;
  for (int i = 0; i < 20; ++i) big += std::string(250, 'x') + "\r\n";
  line->feed("\x0b");
  EXPECT_EQ(rt->door_show_file(file("BIG.KX", big)), 0);
  EXPECT_LT(line->written().size(), 2u + 254u + 1u);
  EXPECT_FALSE(rt->abort_flag);  // checking is off again
}

TEST_F(ShowFileTest, KeysTypedDuringTheDisplayStayQueued) {
  caller.user_page_length = 0;
  start_ok();
  console.push_keys("n\r");
  line->feed("q\r");
  EXPECT_EQ(rt->door_show_file(file("PAGES.KX", block_boundary_file())), 0);
  EXPECT_EQ(count_of(line->written(), "line 54 "), 1u);
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "N");
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "Q");
}

TEST_F(ShowFileTest, LocalCtrlKStops) {
  start_ok();
  console.push_keys("\x0b");
  EXPECT_EQ(rt->door_show_file(file("PAGES.KX", block_boundary_file())), 0);
  EXPECT_EQ(count_of(line->written(), "line 54 "), 0u);
}

TEST_F(ShowFileTest, ExitPendingStopsQuietly) {
  start_ok();
  rt->exit_pending = true;
  EXPECT_EQ(rt->door_show_file(file("T.KX", "text\r\n")), 0);
  EXPECT_EQ(count_of(line->written(), "text"), 0u);
}

TEST_F(ShowFileTest, OpenFailure) {
  start_ok();
  line->feed("x\r");
  rt->door_input();
  EXPECT_EQ(rt->door_show_file(dir + "/MISSING.KX"), 1);
  EXPECT_EQ(line->written(), "x\r\nERROR: Unable to open file!\a\r\n");
  EXPECT_EQ(rt->input_text(), "");
  // A FIFO in a screen's place is a screen that cannot be opened.
  ASSERT_EQ(::mkfifo((dir + "/FIFO.KX").c_str(), 0644), 0);
  EXPECT_EQ(rt->door_show_file(dir + "/FIFO.KX"), 1);
  EXPECT_EQ(count_of(line->written(), "Unable to open file"), 2u);
}

TEST_F(ShowFileTest, ReadOnlyScreenIsShown) {
  start_ok();
  const std::string path = file("RO.KX", "read only\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(rt->door_show_file(path), 0);
  EXPECT_EQ(count_of(line->written(), "read only"), 1u);
}

TEST_F(ShowFileTest, AttributeIsRestoredLocallyOnly) {
  start_ok();
  rt->door_color(11);
  line->clear_written();
  EXPECT_EQ(rt->door_show_file(file("C.KXG", "\x1b[1;31mred\r\n")), 0);
  EXPECT_EQ(rt->local_attribute(), 11);
  EXPECT_EQ(line->written(), "\r\n\x1b[1;31mred\r\n");
}

TEST_F(ShowFileTest, ShowScreenPicksTheForm) {
  struct Case {
    bool ansi;
    std::string shown;
  };
  for (const Case& c : {Case{true, "ansi form"}, Case{false, "plain form"}}) {
    SCOPED_TRACE(c.shown);
    drop.caller_ansi = c.ansi;
    start_ok();
    ASSERT_EQ(::mkdir((dir + "/text").c_str(), 0700), 0);
    file("text/logo.kx", "plain form\r\n");
    file("text/logo.kxg", "ansi form\r\n");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    EXPECT_EQ(rt->show_screen("logo"), 0);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(count_of(line->written(), c.shown), 1u);
    EXPECT_EQ(rt->drop().page_length, 23);  // page_on gave it back
    reset();
  }
}

}  // namespace
}  // namespace kestro
