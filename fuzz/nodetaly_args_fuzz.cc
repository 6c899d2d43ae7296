// NODETALY's command line: the input split at NUL bytes into arguments.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "stats/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  (void)parse_nodetaly_command_line(args);
  for (const std::string& a : args) (void)read_decimal(a);
  return 0;
}
