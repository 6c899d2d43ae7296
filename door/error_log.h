// The door's error log "ksterror.log": entries of a 19-character stamp
// ("Www Mmm dd hh:mm - ") and the text as given (the door's texts end in
// LF CR). Errors are always written; trace lines only in trace mode.
//
// Several nodes may run the door in one directory: every entry is appended
// whole under the lock of locked_append, so entries never interleave.
#pragma once

#include <string>
#include <string_view>

#include "door/locked_append.h"

namespace kestro {

class Clock;

inline constexpr const char* kErrorLogName = "ksterror.log";

class ErrorLog {
 public:
  ErrorLog(std::string path, Clock& clock) : path_(std::move(path)), clock_(clock) {}

  bool trace_mode = false;

  // The whole entry: stamp + text.
  std::string entry(std::string_view text) const;
  // Appends stamp + text: 0 written, 1 the file could not be opened or written
  // (the door then goes on).
  [[nodiscard]] int write(std::string_view text);
  // The always-written form of a door text: text + LF CR, each control byte
  // of the text written as a blank.
  [[nodiscard]] int error(std::string_view text);
  // In trace mode only: text + LF CR. A failure is ignored (the door goes on).
  void trace(std::string_view text);

  const std::string& path() const { return path_; }
  const AppendResult& last_result() const { return last_; }

 private:
  std::string path_;
  Clock& clock_;
  AppendResult last_;
};

}  // namespace kestro
