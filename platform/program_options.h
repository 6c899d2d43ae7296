// The options every program answers before it does anything else:
// "--version" (the program's name and the package's version), "--help" (the
// usage text), both to standard output with status 0, and any other
// "--word", which is a usage error. Only the first argument is looked at:
// the BBS's own command lines (DOS paths, "/SWITCH:" words, "DEBUG") never
// begin with "--", and what follows the first argument is left exactly as
// the BBS passes it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

struct ProgramOptions {
  std::string_view name;  // as the program is installed: "kestro", "kstpurge"
  std::string_view help;  // the whole --help text, ending with a newline
  int usage_status;       // the program's exit status for a bad command line
};

// Answers the first argument when it is one of the options above and
// returns the status the program ends with; nullopt when the command line is
// the program's own. No file is opened either way.
std::optional<int> answer_program_options(const std::vector<std::string>& args,
                                          const ProgramOptions& program, std::ostream& out,
                                          std::ostream& err);

}  // namespace kestro
