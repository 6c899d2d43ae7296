// DOS paths on a Linux file system.
//
// The programs take paths from command lines, configuration files and
// PCBOARD.DAT, written for DOS: either separator, an optional drive letter, and
// any mixture of case. Here they become Linux paths: "X:" maps to the directory
// in $DOS_DRIVE_X, and each component that does not exist as spelled is looked
// up case-insensitively in its directory. Nothing is ever upper-cased; a
// component that exists in no spelling (a file about to be created) keeps the
// spelling it was given. This covers naming only; opening and locking are in
// file_io.h, file_lock.h and share_mode.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// Resolves a DOS path (or a plain Linux path) to a Linux path: "\" and "/" both separate;
// "X:" maps to $DOS_DRIVE_X (unset: the drive letter is dropped, path starts at "/");
// relative paths stay relative to the working directory; each component resolves
// case-insensitively when its exact spelling does not exist; a component that exists in no
// spelling (a new file) keeps the spelling given. Never upper-cases anything.
// ".." is taken lexically and never climbs above a drive's root; when several entries match
// ignoring case, the smallest in byte order is taken. An empty path gives ".".
std::string resolve_dos_path(std::string_view dos_path);

// Directory part of a DOS or Linux path (either separator), "" when none; and the last
// component. A drive prefix stays with the directory part ("C:" for "C:NAME").
std::string dos_dirname(std::string_view path);
std::string dos_basename(std::string_view path);

// A program to run: like resolve_dos_path, also tries the name without / with .EXE or .COM.
// Gives the first candidate that is an executable regular file, or nothing. A bare name (no
// directory, no drive) is looked for in the working directory ("./NAME") and then along PATH.
std::optional<std::string> resolve_program(std::string_view dos_path);

}  // namespace kestro
