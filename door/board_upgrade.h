// What the door hands back to a board of today after a verification: the
// one-time code that stands for a password a drop file does not carry, and
// the upgrade command (KESTRO_UPGRADE_COMMAND) for boards whose users live
// outside the drop file and USERS.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

class Clock;

// Six decimal digits from the system's random source, for a caller whose
// drop file holds no password: shown to him before the callback and asked
// for on the new call. It lives only in the visit's memory: never logged,
// traced or written to a file. Empty when no random bytes could be had.
std::string make_one_time_code();

// Overwrites a secret's characters before it is forgotten.
void forget_secret(std::string& secret);

// The one-time code's length, and the field the new call reads it in.
constexpr int kOneTimeCodeDigits = 6;
constexpr const char* kUpgradeCommandVariable = "KESTRO_UPGRADE_COMMAND";
constexpr int kUpgradeCommandMaxWaitMs = 60000;

// KESTRO_UPGRADE_COMMAND: a program and its leading arguments, split at
// blanks and never given to a shell. The program is a path, or a bare name
// looked for along PATH.
struct UpgradeCommand {
  bool set = false;             // the variable names a command
  std::string program;          // resolved; empty when it cannot be found
  std::vector<std::string> args;  // the leading arguments of the variable
  std::string text;             // the variable's value, for the logs
};
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
UpgradeCommand upgrade_command_from_env(const EnvLookup& getenv = {});
// The same for any variable that names a board command (KESTRO_SMS_COMMAND).
UpgradeCommand command_from_variable(const char* variable, const EnvLookup& getenv = {});

struct UpgradeCommandRun {
  bool started = false;
  int exit_code = -1;    // 128 + signal when a signal ended it
  bool timed_out = false;
  bool stopped = false;  // the door was told to end while it ran: killed
  int error = 0;         // errno when it could not be started
  bool ok() const { return started && !timed_out && !stopped && exit_code == 0; }
  // "exit status 0", "exit status 3", "killed after 60 seconds",
  // "stopped: killed", "not started: No such file or directory".
  std::string describe() const;
};

// Runs the command with, after its own arguments, the user's record number,
// name, new security level and expiration date (YYMMDD, "000000" for none).
// Standard input, output and error are /dev/null and no other descriptor
// of the door's is inherited (the caller's line among them); it is waited
// for a minute at most.
// Runs a board command as the upgrade command is run: its own words, each
// passed through `word` when set (the text message's {number} and {text}),
// then `extra`; the standard descriptors /dev/null, a minute at most. With
// `wait`, the door's pauses while it runs go through it (the caller's line
// and screen and the stop signals keep going); false kills the command.
UpgradeCommandRun run_board_command(const UpgradeCommand& command,
                                    const std::vector<std::string>& extra, Clock& clock,
                                    const std::function<std::string(const std::string&)>& word = {},
                                    const std::function<bool(int ms)>& wait = {});

UpgradeCommandRun run_upgrade_command(const UpgradeCommand& command, int record_number,
                                      const std::string& name, int security_level,
                                      const std::string& expiration_yymmdd, Clock& clock,
                                      const std::function<bool(int ms)>& wait = {});

}  // namespace kestro
