/*
 * Looks at the first argument alone and either answers it with text and an exit status or returns
 * nullopt, which leaves the command line to the caller.
 */
#include "platform/program_options.h"

#include "platform/version.h"

namespace kestro {

std::optional<int> answer_program_options(const std::vector<std::string>& args,
                                          const ProgramOptions& program, std::ostream& out,
                                          std::ostream& err) {
  // The emptiness test has to come first, since args[0] does not exist in an empty list.
  if (args.empty() || !args[0].starts_with("--")) return std::nullopt;
  const std::string& option = args[0];
  if (option == "--version") {
    out << program.name << ' ' << kVersion << '\n' << std::flush;
    return 0;
  }
  if (option == "--help") {
    out << program.help << std::flush;
    return 0;
  }
  err << program.name << ": unknown option '" << option << "'\n"
      << "Try '" << program.name << " --help' for more information.\n"
      << std::flush;
  return program.usage_status;
}

}  // namespace kestro
