// A screen file through the ANSI interpreter onto the 80 x 25 screen: the
// cursor never leaves the screen, whatever the sequences ask.
#include "fuzz/fuzz_support.h"
#include "terminal/ansi.h"
#include "terminal/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  TextScreen screen;
  AnsiInterpreter ansi(screen);
  ansi.feed(fuzz::text(data, size));
  fuzz::check(screen.cursor_row() >= 0 && screen.cursor_row() < kScreenRows, "cursor row");
  fuzz::check(screen.cursor_col() >= 0 && screen.cursor_col() < kScreenCols, "cursor column");
  return 0;
}
