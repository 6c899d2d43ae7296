// Reading the NODETALY command line: switches in any order and letter case,
// joined into one line the way the DOS program saw its command tail.
//
// Every argument is followed by one blank and the joined line holds at most
// 255 characters (the length of a DOS command tail); a longer line is cut
// there. A switch is found by the first occurrence of its text anywhere in the
// upper-cased line.
//
// The /FILE: value keeps the letter case it was typed in and runs up to the
// next known switch (or the end of the line), so a Linux path with "/" in it
// works; for a DOS path, which has no "/", this is the same value as before.
// Node numbers are read without a width limit and amounts as 32-bit numbers
// that are refused when they do not fit, so nothing wraps silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

constexpr std::size_t kCommandLineMax = 255;
constexpr std::size_t kCallerTextMax = 25;  // name and city each

enum class ShowKind { none, system, node, all };

struct NodetalyRequest {
  std::string file;             // the /FILE: value as typed (a DOS or Linux path)
  std::optional<std::int64_t> node;  // empty: too large for any file
  std::string node_text;        // the node number in decimal, for messages
  std::int32_t messages = 0;
  std::int32_t uploads = 0;
  std::int32_t downloads = 0;
  std::string name;  // upper case, at most 25 characters; empty when not given
  std::string city;
  bool reset_all = false;
  bool reset_one = false;
  bool keep_caller = false;
  bool work = false;  // some update was asked for
  ShowKind show = ShowKind::none;
};

enum class ParseStatus {
  ok,              // request holds what to do
  no_arguments,    // help screen
  nothing_to_do,   // no /FILE:, no /NODE: or no switch that does anything: help screen
  amount_refused,  // an amount does not fit in 32 bits
};

struct ParsedCommandLine {
  ParseStatus status = ParseStatus::ok;
  NodetalyRequest request;
  std::string refused_switch;  // "/MSGS:", "/UP:" or "/DOWN:"
  std::string refused_text;    // the amount as typed, in decimal
};

[[nodiscard]] ParsedCommandLine parse_nodetaly_command_line(const std::vector<std::string>& args);

// A decimal number the way the C library's atoi reads it: leading blanks
// skipped, an optional sign, digits up to the first other character, no
// digits = 0. Here without a width limit: `value` is empty when the number
// does not fit in 64 bits, and `text` is always its canonical decimal form.
struct DecimalNumber {
  std::optional<std::int64_t> value;
  std::string text;
};
[[nodiscard]] DecimalNumber read_decimal(std::string_view s);

}  // namespace kestro
