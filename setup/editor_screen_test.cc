// KSTSETUP's screens as text and attributes on the screen model: the main
// menu, each form, the F9 hint, a help window, the time table, the ESC
// warning, the monochrome mapping, and the keys a help window discards.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/door_config.h"
#include "setup/config_forms.h"
#include "setup/kstsetup.h"
#include "setup/test_support.h"

namespace kestro {
namespace {

using setup_testing::ScriptConsole;
using setup_testing::TempDir;

constexpr uint8_t kBlue = 0x01, kRed = 0x04, kLightGreen = 0x0A, kLightRed = 0x0C,
                  kYellow = 0x0E, kBrightWhite = 0x0F, kYellowOnRed = 0x4E, kHighlight = 0x70;

class ScreenTest : public ::testing::Test {
 protected:
  // Runs the script, then looks at the screen it left the editor waiting on.
  int run(std::vector<std::string> args, std::string_view script) {
    console_.push(script);
    SetupEnv env(clock_, out_, err_, [this]() -> Console& { return console_; });
    return kstsetup_main(args, env);
  }
  std::string row(int r) const { return console_.end_row(r - 1); }  // 1-based rows
  uint8_t attr(int r, int c) const { return console_.end_attr(r - 1, c - 1); }
  // The text at a 1-based position, as long as `text`.
  std::string at(int r, int c, std::size_t n) const { return row(r).substr(c - 1, n); }

  TempDir dir_;
  std::string file_ = dir_.file("kestro.dat");
  ManualClock clock_{DateTime{1992, 3, 2, 7, 0, 0, 0, 1}};
  ScriptConsole console_{clock_};
  std::ostringstream out_, err_;
};

TEST_F(ScreenTest, MainMenu) {
  EXPECT_EQ(run({file_}, "{Down}"), 1);  // the keys run out with the bar on B
  EXPECT_EQ(row(1), "\xC9" + std::string(78, '\xCD') + "\xBB");
  EXPECT_EQ(attr(1, 1), kBlue);
  EXPECT_EQ(at(2, 28, 25), "Kestro 4.1  Setup Program");
  EXPECT_EQ(attr(2, 28), kLightRed);
  EXPECT_EQ(at(5, 6, 2), "\xD6\xC4");  // the box of style 2 in the window
  EXPECT_EQ(at(6, 6, 1), "\xBA");
  EXPECT_EQ(attr(5, 6), kRed);
  EXPECT_EQ(at(6, 36, 9), "Main Menu");
  EXPECT_EQ(attr(6, 36), kYellow);
  EXPECT_EQ(at(7, 7, 68), std::string(68, '\xC4'));
  EXPECT_EQ(at(24, 9, 64), " Use arrow keys to move bar, press ENTER to select. ESC to exit ");
  EXPECT_EQ(attr(24, 9), kYellowOnRed);
  const char* entries[] = {"A  General Setup", "B  Modem Setup", "C  Sec/Times/Dates/Misc",
                           "D  Exit & Save Settings", "E  Exit & NO Save"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(entries[i]);
    EXPECT_EQ(at(10 + i, 30, std::string(entries[i]).size()), entries[i]);
    const uint8_t want = i == 1 ? 0x3E : kLightGreen;  // the bar: yellow on cyan, the whole cell
    EXPECT_EQ(attr(10 + i, 28), want);
    EXPECT_EQ(attr(10 + i, 59), want);
    EXPECT_EQ(attr(10 + i, 60), 0x00);
  }
}

TEST_F(ScreenTest, EscWarning) {
  run({file_}, "{Esc}");
  EXPECT_EQ(at(11, 11, 1), "\xC9");
  EXPECT_EQ(at(14, 71, 1), "\xBC");
  EXPECT_EQ(row(12).find("You must Select option (D) or (E) to EXIT"), 21u - 1);
  EXPECT_EQ(attr(12, 21), 0x8C);  // blinking light red
  EXPECT_NE(row(13).find("Press any KEY to go on..."), std::string::npos);
  EXPECT_EQ(console_.bells(), 1u);
}

struct FormCase {
  const char* keys;
  const char* title;
  int title_col;
  int fields;
};

TEST_F(ScreenTest, EachFormShowsItsPromptsAndValues) {
  const FormCase forms[] = {
      {"a", "[ General Setup ]", 61, 10},
      {"b", "[ Modem Setup ]", 63, 7},
      {"c", "[ Security/Times/Dates/Misc ]", 49, 9},
  };
  const ConfigForm order[] = {ConfigForm::general, ConfigForm::modem, ConfigForm::security};
  for (int i = 0; i < 3; ++i) {
    const FormCase& f = forms[i];
    SCOPED_TRACE(f.title);
    console_.~ScriptConsole();
    new (&console_) ScriptConsole(clock_);
    run({file_}, f.keys);
    EXPECT_EQ(row(1), "  Editing file =>[ " + [&] {
      std::string up;
      for (char c : file_) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      return up;
    }() + " ]<=");
    EXPECT_EQ(attr(1, 16), kBrightWhite);
    EXPECT_EQ(at(2, f.title_col, std::string(f.title).size()), f.title);
    EXPECT_EQ(attr(2, f.title_col), kYellowOnRed);
    EXPECT_EQ(attr(2, 1), kBlue);
    EXPECT_EQ(row(14), "\xBA [ESC] = Exit   [PGDN] = Foward   [PGUP] = Backward   [\x18\x19-ENTER] = "
                       "Next Field \xBA");
    EXPECT_EQ(attr(14, 2), kYellowOnRed);
    EXPECT_EQ(at(16, 1, 16), "\xC9\xCD[ F1 = Help ]\xCD");
    EXPECT_EQ(row(17), "\xBA" + std::string(20, ' ') + "Press any key to edit HIGHLIGHTED field" +
                           std::string(19, ' ') + "\xBA");
    EXPECT_EQ(row(18), "\xBA" + std::string(17, ' ') + "Press [ENTER] after edit to move to next field" +
                           std::string(15, ' ') + "\xBA");
    const auto fields = form_fields(order[i]);
    ASSERT_EQ(static_cast<int>(fields.size()), f.fields);
    for (int n = 0; n < f.fields; ++n) {
      const ConfigFieldDef& d = *fields[static_cast<std::size_t>(n)];
      SCOPED_TRACE(std::string(d.name));
      const int r = 3 + n;
      EXPECT_EQ(attr(r, 4), kLightGreen);
      const std::string value = config_field_text(default_door_config(), d);
      EXPECT_EQ(at(r, placement(d).value_col, value.size()), value);
      EXPECT_EQ(attr(r, placement(d).value_col), n == 0 ? kHighlight : kBrightWhite);
      EXPECT_EQ(at(r, 80, 1), "\xBA");
    }
  }
  // The prompts of a few lines as the sysop reads them.
  EXPECT_EQ(row(3), "\xBA  Allow LONG DISTANCE calls [Y/N] => Y <= Press F9 to edit LD time table"
                    "      \xBA");
  EXPECT_EQ(attr(3, 40), kYellow);
  EXPECT_EQ(row(11), "\xBA  Enable/Use [Special PREFIXLD.FON - TW switch] [0/1/2/3] => 0"
                     "                \xBA");
}

TEST_F(ScreenTest, PromptsAndColumnsOfTheGeneralForm) {
  run({file_}, "a");
  const char* rows[] = {
      "\xBA  Your BBS Name => The Lantern Hall BBS",
      "\xBA  PATH & FILENAME of callers log => C:\\PCB\\MAIN\\CALLER",
      "\xBA  Allow CALLS to PHONE NUMBERS/USER NAMES FOUND in database [0/1/2] => 0",
      "\xBA  Your LOCAL AREA code is => 813",
      "\xBA  Allow COMMENT FIELD 2 to be written to user record [Y/N/P] => Y",
      "\xBA  Allow PHONE NUMBER MATCHES to be shown to users [Y/N] => Y",
      "\xBA  Allow PHONE NUMBER USED to be placed into user's record [Y/N] => Y",
      "\xBA  Disconnect ALL callers upon successful completion [Y/N] => N",
      "\xBA  Disconnect ALL callers if they elect to ABORT verification [Y/N] => N",
      "\xBA  Activate extended logging of Kestro usage [Y/N] => Y",
  };
  for (int i = 0; i < 10; ++i) {
    std::string r = row(3 + i);
    r = r.substr(0, r.size() - 1);  // the right border
    while (!r.empty() && r.back() == ' ') r.pop_back();
    EXPECT_EQ(r, rows[i]);
  }
}

TEST_F(ScreenTest, F9HintFollowsTheFirstField) {
  run({file_}, "cn\n");
  EXPECT_EQ(at(3, 39, 1), "N");
  EXPECT_EQ(at(3, 40, 34), std::string(34, ' '));
  EXPECT_EQ(attr(3, 39), kHighlight);  // the edited field stays highlighted
}

TEST_F(ScreenTest, WhereTheHighlightIsAfterAnEdit) {
  // Enter before anything is typed ends the edit empty and lights the next
  // field; Enter after typing keeps the edited field lit (a second Enter
  // moves on).
  struct Case {
    const char* keys;
    int edited_row;
    const char* edited;  // what the edited field shows
    int lit_row;         // the one highlighted field's row
  };
  const Case cases[] = {
      {"a{Down}{Down}{F2}\n", 5, "", 6},
      {"a{Down}{Down} \n", 5, "", 6},
      {"a{Down}{Down}{F2}{Right}{Right}\n", 5, "", 6},
      {"a{Down}{Down}1\n", 5, "1", 5},
      {"a{Down}{Down}1\n\n", 5, "1", 6},
      {"a{Up}{F2}\n", 12, "", 3},  // from the last field: the first
  };
  const auto fields = form_fields(ConfigForm::general);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    console_.~ScriptConsole();
    new (&console_) ScriptConsole(clock_);
    run({file_}, c.keys);
    for (int n = 0; n < static_cast<int>(fields.size()); ++n) {
      const int r = 3 + n;
      const int col = placement(*fields[static_cast<std::size_t>(n)]).value_col;
      if (r == c.edited_row) {
        const std::string shown(c.edited);
        EXPECT_EQ(at(r, col, 2), shown + std::string(2 - shown.size(), ' '));
        if (shown.empty()) continue;  // an empty text has no cell to light
      }
      EXPECT_EQ(attr(r, col), r == c.lit_row ? kHighlight : kBrightWhite) << "row " << r;
    }
  }
}

TEST_F(ScreenTest, EditingClearsTheLineAndKeepsTheBox) {
  run({file_}, "a{Down}{Down}{F2}");
  EXPECT_EQ(row(5), "\xBA  Allow CALLS to PHONE NUMBERS/USER NAMES FOUND in database [0/1/2] =>" +
                        std::string(8, ' ') + "\xBA");
  EXPECT_TRUE(console_.at_end().cursor_visible);
  EXPECT_EQ(console_.at_end().cursor_row, 4);
  EXPECT_EQ(console_.at_end().cursor_col, 72);
}

TEST_F(ScreenTest, HelpWindowOfTheLastModemField) {
  run({file_}, "b{Up}{F1}");
  EXPECT_EQ(at(3, 6, 1), "\xC9");
  EXPECT_EQ(attr(3, 6), kYellow);
  EXPECT_EQ(at(3, 8, 20), "[ HELP Modem Setup ]");
  EXPECT_EQ(attr(3, 8), kYellowOnRed);
  auto inside = [&](int line) { return at(4 + line, 7, 69); };
  auto centred = [](std::string_view t) {
    const std::size_t left = (69 - t.size()) / 2;
    return std::string(left, ' ') + std::string(t) + std::string(69 - left - t.size(), ' ');
  };
  EXPECT_EQ(inside(0), centred("FORCE Phone OFF HOOK before Dialing out"));
  EXPECT_EQ(attr(4, 7 + 15), kLightGreen);
  EXPECT_EQ(inside(1), " " + std::string(67, '\xC4') + " ");
  EXPECT_EQ(attr(5, 8), kBlue);
  EXPECT_EQ(inside(2), centred("Enter Y or N"));
  EXPECT_EQ(inside(3), centred("Limited to 1 character"));
  EXPECT_EQ(inside(4), centred("(ie: Y = Yes / N = No)"));
  EXPECT_EQ(inside(5), std::string(69, ' '));
  EXPECT_EQ(inside(6), centred(" If you have users knocking down your BBS line, turn this ON (Y) "));
  EXPECT_EQ(attr(10, 10), kYellow);
  for (int line = 7; line < 19; ++line) EXPECT_EQ(inside(line), std::string(69, ' ')) << line;
  EXPECT_EQ(inside(19), std::string(24, ' ') + "Press ANY KEY to EXIT" + std::string(24, ' '));
  EXPECT_EQ(attr(23, 7), kYellowOnRed);
  EXPECT_EQ(at(24, 6, 1), "\xC8");
  // Outside the window the form is still there.
  EXPECT_EQ(at(3, 2, 3), "  M");
}

TEST_F(ScreenTest, EveryFieldHasAHelpWindowWithItsPromptOnLineZero) {
  for (const ConfigFieldDef& d : door_config_fields()) {
    if (form_of(d) == ConfigForm::none) continue;
    SCOPED_TRACE(std::string(d.name));
    const FormPlacement& f = placement(d);
    std::string_view first = f.help.substr(0, f.help.find('\n'));
    // The prompt without its bracketed choices and "=>".
    std::string prompt(f.prompt.substr(0, f.prompt.find(" =>")));
    if (prompt.back() == ']') prompt = prompt.substr(0, prompt.rfind(" ["));
    EXPECT_EQ(first, prompt);
    int lines = 1;
    for (char c : f.help) lines += c == '\n';
    EXPECT_LE(lines, 17);  // line 19 keeps the hint
  }
}

TEST_F(ScreenTest, TimeTableScreen) {
  run({file_}, "c{F9}{Down}{Right}");
  EXPECT_EQ(row(1).substr(0, 35), "\xC9" + std::string(34, '\xCD'));
  EXPECT_EQ(at(1, 36, 42), "[ Long Distance Calling Time Table Setup ]");
  EXPECT_EQ(attr(1, 36), kYellowOnRed);
  EXPECT_EQ(at(2, 5, 39), "DAY             START TIME     END TIME");
  EXPECT_EQ(attr(2, 5), 0x09);
  EXPECT_EQ(row(3), "\xBA  Sunday              0000          2359   \xBA Set Days & Times Long Distance \xBA \xBA");
  EXPECT_EQ(row(4), "\xBA                      0000          0000   \xBA calling is allowed. Use the 24 \xBA \xBA");
  EXPECT_EQ(row(21), "\xBA  Saturday            0000          2359   \xBA 11:59pm = 2359  12:01am = 0001 \xBA \xBA");
  EXPECT_EQ(row(24), "\xBA [ESC] = Exit   [PGDN] = Foward   [PGUP] = Backward   [\x18\x19-ENTER] = "
                     "Next Field \xBA");
  EXPECT_EQ(at(13, 47, 24), " 24 Hour Clock Examples:");
  EXPECT_EQ(attr(3, 4), kLightGreen);
  EXPECT_EQ(attr(3, 24), kBrightWhite);
  EXPECT_EQ(attr(4, 38), kHighlight);  // Sunday, period 2, end
  EXPECT_EQ(attr(4, 24), kBrightWhite);
  EXPECT_FALSE(console_.at_end().cursor_visible);
}

TEST_F(ScreenTest, CellEditBlanksTheCellAndShowsTheCursor) {
  run({file_}, "c{F9}24");
  EXPECT_EQ(at(3, 24, 5), "24   ");
  EXPECT_TRUE(console_.at_end().cursor_visible);
  EXPECT_EQ(console_.at_end().cursor_col, 23 + 2);
}

TEST_F(ScreenTest, MonochromeMapsEveryColour) {
  run({"-M", file_}, "{Left}");
  EXPECT_EQ(attr(1, 1), 0x07);           // blue border: light grey
  EXPECT_EQ(attr(2, 28), 0x0F);          // light red: bright
  EXPECT_EQ(attr(24, 9), 0x0F);          // yellow on red
  EXPECT_EQ(attr(10, 28), 0x70);         // the bar, yellow on cyan
  EXPECT_EQ(attr(11, 28), 0x0F);         // light green
  console_.~ScriptConsole();
  new (&console_) ScriptConsole(clock_);
  run({"/cbm", file_}, "{Left}");              // after "/", in any case
  EXPECT_EQ(attr(10, 28), 0x70);
  console_.~ScriptConsole();
  new (&console_) ScriptConsole(clock_);
  run({"-CB", file_}, "{Left}");               // no effect
  EXPECT_EQ(attr(10, 28), 0x3E);
}

TEST(HelpWindowKeys, KeysTypedBeforeTheWindowAreDiscardedAtAKeyboard) {
  // F1 and "x" arrive together: at a keyboard the "x" was typed ahead of
  // the window and is dropped, so "y" closes it; ESC and E then end.
  for (bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "keyboard" : "script");
    TempDir dir;
    ManualClock clock{DateTime{1992, 3, 2, 7, 0, 0, 0, 1}};
    ScriptConsole console(clock, true);
    for (const char* group : {"a", "{F1}x", "y", "{Esc}", "e"}) console.push(group);
    std::ostringstream out, err;
    SetupEnv env(clock, out, err, [&]() -> Console& { return console; });
    env.keyboard = keyboard;
    // A script keeps its keys: "x" closes the window and "y" edits the
    // BBS name, where ESC and "e" are typed too and the keys run out.
    EXPECT_EQ(kstsetup_main({dir.file("K.DAT")}, env), keyboard ? 10 : 1);
  }
}

}  // namespace
}  // namespace kestro
