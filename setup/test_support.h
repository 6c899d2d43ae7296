// What the setup program's tests share: a key script notation, a console
// that remembers what the screen showed, and a temporary directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "terminal/console_memory.h"

namespace kestro::setup_testing {

// Keys from a script: characters as typed ("\n" is Enter) and names in
// braces: {Up} {Down} {Left} {Right} {PgUp} {PgDn} {Home} {End} {Del} {BS}
// {Esc} {F1} ... {F10}.
inline std::vector<PcKey> script_keys(std::string_view script) {
  std::vector<PcKey> out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '{') {
      const std::size_t close = script.find('}', i);
      const std::string name(script.substr(i + 1, close - i - 1));
      i = close;
      if (name == "Up") out.push_back(extended_key(scan::kUp));
      else if (name == "Down") out.push_back(extended_key(scan::kDown));
      else if (name == "Left") out.push_back(extended_key(scan::kLeft));
      else if (name == "Right") out.push_back(extended_key(scan::kRight));
      else if (name == "PgUp") out.push_back(extended_key(scan::kPgUp));
      else if (name == "PgDn") out.push_back(extended_key(scan::kPgDn));
      else if (name == "Home") out.push_back(extended_key(scan::kHome));
      else if (name == "End") out.push_back(extended_key(scan::kEnd));
      else if (name == "Del") out.push_back(extended_key(scan::kDel));
      else if (name == "BS") out.push_back(key_for_char(kBackspaceChar));
      else if (name == "Esc") out.push_back(key_for_char(kEscChar));
      else if (name[0] == 'F') out.push_back(function_key(std::stoi(name.substr(1))));
      continue;
    }
    const auto b = static_cast<uint8_t>(script[i]);
    out.push_back(key_for_char(b == '\n' ? kEnterChar : b));
  }
  return out;
}

// A MemoryConsole that keeps every screen row it was asked to show, and the
// whole screen as it stood when the program first waited for a key after
// the script ran out. With `paced`, a key is there only once the program has
// waited (the clock moved) since the last one, as a person types; keys
// given together in one push() arrive at once.
class ScriptConsole final : public Console {
 public:
  explicit ScriptConsole(const Clock& clock, bool paced = false) : clock_(clock), paced_(paced) {}
  TextScreen& screen() override { return inner_.screen(); }
  void push(std::string_view script) { groups_.push_back(script_keys(script)); }
  std::optional<PcKey> poll_key() override {
    if (inner_.keys_waiting() == 0 && next_group_ < groups_.size()) {
      if (!paced_ || clock_.monotonic_ms() != released_ms_) {
        for (PcKey k : groups_[next_group_]) inner_.push_key(k);
        ++next_group_;
        released_ms_ = clock_.monotonic_ms();
        if (paced_) return std::nullopt;  // typed after this look
      }
    }
    return inner_.poll_key();
  }
  bool input_ended() const override {
    return inner_.keys_waiting() == 0 && next_group_ >= groups_.size();
  }
  void refresh() override {
    const TextScreen& s = inner_.screen();
    if (s.change_count() != seen_changes_) {
      seen_changes_ = s.change_count();
      for (int r = 0; r < kScreenRows; ++r) seen_.insert(s.row_text(r));
    }
    if (!waiting_ && input_ended()) {
      waiting_ = true;
      at_end_ = s.save();
    }
  }
  void suspend() override {}
  void resume() override {}
  bool is_terminal() const override { return false; }

  bool showed(std::string_view text) const {
    for (const std::string& row : seen_)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // The screen when the script had run out (the program waiting for more).
  const ScreenSnapshot& at_end() const { return at_end_; }
  std::string end_row(int row) const {
    std::string out;
    for (int c = 0; c < kScreenCols; ++c) out.push_back(static_cast<char>(at_end_.at(row, c).ch));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  uint8_t end_attr(int row, int col) const { return at_end_.at(row, col).attr; }
  uint64_t bells() { return inner_.screen().bell_count(); }

 private:
  const Clock& clock_;
  bool paced_;
  MemoryConsole inner_;
  std::vector<std::vector<PcKey>> groups_;
  std::size_t next_group_ = 0;
  int64_t released_ms_ = -1;
  std::set<std::string> seen_;
  uint64_t seen_changes_ = ~uint64_t{0};
  bool waiting_ = false;
  ScreenSnapshot at_end_{};
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestro-setup-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kestro::setup_testing
