// DOS paths on a Linux file system: drive mapping, both separators and
// case-insensitive lookup of each component, plus the program search used to
// run another program.
//
// Case folding is ASCII only (the letters DOS upper-cased); bytes above 127
// compare exactly. ".." is taken lexically, as DOS did, and never climbs above
// a drive's root ("C:\..\X" is "C:\X").
#include "platform/dos_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kestro {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equal_ignoring_case(s.substr(s.size() - tail.size()), tail);
}

bool has_drive(std::string_view p) { return p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':'; }

bool path_exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` that equals `name` ignoring case; when several do (a
// Linux directory may hold both "Fon" and "FON"), the smallest byte order wins
// so that the choice does not depend on the order readdir happens to give.
std::string find_ignoring_case(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (equal_ignoring_case(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool is_executable_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The spellings of a program name to try, in order.
std::vector<std::string> program_candidates(std::string_view name) {
  std::vector<std::string> out{std::string(name)};
  if (ends_with_ignoring_case(name, ".EXE") || ends_with_ignoring_case(name, ".COM")) {
    if (name.size() > 4) out.emplace_back(name.substr(0, name.size() - 4));
  } else {
    out.push_back(std::string(name) + ".EXE");
    out.push_back(std::string(name) + ".COM");
  }
  return out;
}

std::optional<std::string> find_program_in(std::string_view dir_prefix, std::string_view name) {
  for (const std::string& candidate : program_candidates(name)) {
    std::string p = resolve_dos_path(std::string(dir_prefix) + candidate);
    if (is_executable_file(p)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::string resolve_dos_path(std::string_view dos_path) {
  std::string_view rest = dos_path;
  std::string root;      // "" for a relative path
  bool absolute = false;
  if (has_drive(rest)) {
    const std::string var = std::string("DOS_DRIVE_") + ascii_upper(rest[0]);
    const char* mapped = std::getenv(var.c_str());
    root = (mapped != nullptr && *mapped != '\0') ? std::string(mapped) : std::string("/");
    absolute = true;
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_sep(rest[0])) {
    root = "/";
    absolute = true;
  }

  // Split into components; "." vanishes, ".." drops the previous component.
  std::vector<std::string> parts;
  size_t leading_up = 0;  // ".." that climb above a relative path's start
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    if (j == i) break;
    std::string comp(rest.substr(i, j - i));
    i = j;
    if (comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!absolute) {
        ++leading_up;
      }
      continue;
    }
    parts.push_back(std::move(comp));
  }

  std::string dir = root;
  for (size_t k = 0; k < leading_up; ++k) dir = join(dir, "..");
  bool dir_exists = true;  // once a component is missing, nothing below it exists either
  for (const std::string& comp : parts) {
    std::string exact = join(dir, comp);
    if (dir_exists && !path_exists(exact)) {
      std::string found = find_ignoring_case(dir, comp);
      if (!found.empty()) {
        exact = join(dir, found);
      } else {
        dir_exists = false;
      }
    }
    dir = std::move(exact);
  }
  if (dir.empty()) return absolute ? root : std::string(".");
  return dir;
}

std::string dos_dirname(std::string_view path) {
  size_t pos = path.find_last_of("\\/");
  if (pos == std::string_view::npos) {
    return has_drive(path) ? std::string(path.substr(0, 2)) : std::string();
  }
  // Keep the separator when it is the root: "\X" -> "\", "C:\X" -> "C:\".
  size_t root_end = has_drive(path) ? 2 : 0;
  if (pos == root_end) return std::string(path.substr(0, pos + 1));
  return std::string(path.substr(0, pos));
}

std::string dos_basename(std::string_view path) {
  size_t pos = path.find_last_of("\\/");
  if (pos != std::string_view::npos) return std::string(path.substr(pos + 1));
  if (has_drive(path)) return std::string(path.substr(2));
  return std::string(path);
}

std::optional<std::string> resolve_program(std::string_view dos_path) {
  if (dos_path.empty()) return std::nullopt;
  const bool bare = dos_path.find_first_of("\\/") == std::string_view::npos && !has_drive(dos_path);
  if (!bare) return find_program_in("", dos_path);

  // A bare name is looked for where COMMAND.COM looked: the working
  // directory first, then each directory of PATH (Linux directories, ":").
  // One found here is named "./NAME", so that nothing that searches PATH
  // itself could take it for a name to look up there.
  if (auto here = find_program_in("", dos_path)) {
    if (here->find('/') == std::string::npos) return "./" + *here;
    return here;
  }
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return std::nullopt;
  std::string_view dirs(path_env);
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view d = dirs.substr(0, colon);
    if (!d.empty()) {
      std::string prefix(d);
      if (prefix.back() != '/') prefix += '/';
      if (auto p = find_program_in(prefix, dos_path)) return p;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace kestro
