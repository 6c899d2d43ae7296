// The one-time code and the upgrade command.
#include "door/board_upgrade.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/program_runner.h"

namespace kestro {

// Makes one-time codes out of random digits, and finds and runs an outside command named by an
// environment variable. A code comes back empty when the random source fails, so the caller has to
// check for that, and forget_secret wipes it after use. For the command, the variable's text is
// split into a program and its arguments, the program is looked up, and the result goes to
// run_board_command, which adds the per-call arguments. Failures travel in the returned structs,
// and describe() turns a run into one line of text.
std::string make_one_time_code() {
  std::string code;
  while (code.size() < static_cast<size_t>(kOneTimeCodeDigits)) {
    unsigned char b[16];
    const ssize_t n = getrandom(b, sizeof b, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      forget_secret(code);
      return {};
    }
    // 250 is the largest multiple of 10 below 256: no digit is likelier.
    for (ssize_t i = 0; i < n && code.size() < static_cast<size_t>(kOneTimeCodeDigits); ++i)
      if (b[i] < 250) code.push_back(static_cast<char>('0' + b[i] % 10));
    // The digits can be worked out from these bytes, so they are wiped on every pass that used
    // them.
    explicit_bzero(b, sizeof b);
  }
  return code;
}

// The bytes are overwritten first because clear() only resets the length and may leave them in
// memory.
void forget_secret(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

namespace {

std::optional<std::string> process_getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The regular-file test keeps out directories, which usually carry execute permission too.
bool executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

UpgradeCommand upgrade_command_from_env(const EnvLookup& getenv) {
  return command_from_variable(kUpgradeCommandVariable, getenv);
}

UpgradeCommand command_from_variable(const char* variable, const EnvLookup& getenv) {
  UpgradeCommand c;
  // A supplied lookup replaces the environment for this variable only; PATH below is still read
  // from the process.
  const std::optional<std::string> value = getenv ? getenv(variable) : process_getenv(variable);
  if (!value) return c;
  std::vector<std::string> words = split_command_tail(*value);
  if (words.empty()) return c;
  c.set = true;
  c.text = *value;
  const std::string name = words.front();
  c.args.assign(words.begin() + 1, words.end());
  // A name with a slash is taken as a path, unchecked here, and PATH is not searched.
  if (name.find('/') != std::string::npos) {
    c.program = name;
    return c;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // With "/bin:/usr/bin" the first pass takes 0 to 4, the second starts at 5, finds no colon and
  // takes the rest. Empty entries are skipped.
  while (start <= dirs.size()) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos
                                                                          : colon - start);
    if (!dir.empty() && executable_file(dir + "/" + name)) {
      c.program = dir + "/" + name;
      return c;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return c;  // not found: running it reports that
}

std::string UpgradeCommandRun::describe() const {
  // With no error recorded, as for a command that was never set, the text is the one for ENOENT.
  if (!started) return std::string("not started: ") + std::strerror(error != 0 ? error : ENOENT);
  if (stopped) return "stopped: killed";
  if (timed_out) return "killed after " + std::to_string(kUpgradeCommandMaxWaitMs / 1000) + " seconds";
  return "exit status " + std::to_string(exit_code);
}

UpgradeCommandRun run_upgrade_command(const UpgradeCommand& command, int record_number,
                                      const std::string& name, int security_level,
                                      const std::string& expiration_yymmdd, Clock& clock,
                                      const std::function<bool(int ms)>& wait) {
  // The four values follow the configured arguments, in this order; the empty function leaves
  // those arguments unchanged.
  return run_board_command(command,
                           {std::to_string(record_number), name, std::to_string(security_level),
                            expiration_yymmdd},
                           clock, {}, wait);
}

UpgradeCommandRun run_board_command(const UpgradeCommand& command,
                                    const std::vector<std::string>& extra, Clock& clock,
                                    const std::function<std::string(const std::string&)>& word,
                                    const std::function<bool(int ms)>& wait) {
  UpgradeCommandRun out;
  if (!command.set) return out;
  // Set but without a program means the PATH search found nothing.
  if (command.program.empty()) {
    out.error = ENOENT;
    return out;
  }
  std::vector<std::string> args;
  // Only the configured arguments pass through word; extra is appended as it is.
  for (const std::string& a : command.args) args.push_back(word ? word(a) : a);
  args.insert(args.end(), extra.begin(), extra.end());
  RunOptions options;
  options.stdin_null = true;
  options.output_null = true;
  options.max_wait_ms = kUpgradeCommandMaxWaitMs;
  // Holds a reference to the caller's wait, so these options must not outlive this call.
  if (wait) options.wait = [&wait](int64_t ms) { return wait(static_cast<int>(ms)); };
  const RunResult r = run_program_argv(command.program, args, options, clock);
  out.started = r.started;
  out.exit_code = r.exit_code;
  out.timed_out = r.timed_out;
  out.stopped = r.stopped;
  out.error = r.error;
  return out;
}

}  // namespace kestro
