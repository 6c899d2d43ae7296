// kestro-fake-modem: the fake Hayes modem as a program of its own, for
// trying the door by hand or from a shell script.
//
//   kestro-fake-modem [--port N] [--online] [--no-status]
//                     [--dial WORD[@MS]]... [--keys MS:TEXT]... [--hangup-after MS]
//                     [--drop-after MS] [--ring-at MS]...
//                     [--sim-pin] [--sms-error N]... [--sms-delay MS]
//   kestro-fake-modem --help | --version
//
// Each --dial adds the next callee (busy, no-carrier, no-dialtone, ring,
// silence, or connect=SPEED), answering MS milliseconds after the dial;
// --keys, --hangup-after and --drop-after belong to the last --dial (or to the
// caller already online with --online). As a GSM modem it takes text
// messages (AT+CMGF=1, AT+CMGS); --sms-error answers the next one with
// +CMS ERROR N (0 delivers it), --sim-pin makes the SIM wait for its PIN.
// TEXT takes \r \n \\ and \xHH. The
// program prints "listening on 127.0.0.1:PORT", then one line per event, and
// runs until SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/version.h"
#include "fake_modem/fake_modem.h"

namespace {

// Plays a scripted Hayes modem from the command line. main turns the options into one
// FakeModemScript, using the small parsers above it for numbers, escapes and dial words, and an
// option that fails to parse ends the program with status 2 before anything listens. The finished
// script goes to a FakeModem, whose events an observer prints line by line with unprintable bytes
// escaped. From then on main only waits for g_stop, which SIGINT or SIGTERM sets through the
// handler, and then stops the modem.
volatile sig_atomic_t g_stop = 0;  // set by the signal handler only

// Does nothing but set the flag, since little else is allowed inside a signal handler; the
// shutdown itself runs in main.
void on_signal(int) { g_stop = 1; }

// Accepts a whole decimal number from 0 to 100000000, a range that fits an int. out is written
// only on success. "250" gives 250; "25ms" fails because strtol stops at the m, and an empty
// string fails because end never moves.
bool parse_int(const char* s, int& out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < 0 || v > 100000000) return false;
  out = static_cast<int>(v);
  return true;
}

// Turns the escapes of a --keys text into bytes: the six characters OK\x0D become O, K and a
// carriage return. An unknown escape gives the character after the backslash, which is also how a
// doubled backslash becomes one.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both digits were checked above, so stoi cannot throw here. An \x without two hex digits
      // falls to the last branch and gives a plain x.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Keeps an event on one line by writing control bytes, bytes from 7Fh up and the backslash as
// \xHH. As the backslash is escaped too, the result is unambiguous, and unescape turns it back
// into the same bytes.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

constexpr const char kUsage[] =
    "Usage: kestro-fake-modem [--port N] [--online] [--no-status]\n"
    "                         [--dial WORD[@MS]]... [--keys MS:TEXT]...\n"
    "                         [--hangup-after MS] [--drop-after MS] [--ring-at MS]...\n"
    "                         [--sim-pin] [--sms-error N]... [--sms-delay MS]\n"
    "       kestro-fake-modem --help | --version\n";

// Starts with a newline because --help prints it directly after kUsage.
constexpr const char kHelp[] =
    "\n"
    "A Hayes modem that is not there: it listens for one ip232 client (the door\n"
    "with DOS_COM1=ip232:127.0.0.1:PORT) on 127.0.0.1, answers AT commands, and\n"
    "plays the callee of each dial as scripted. It prints \"listening on\n"
    "127.0.0.1:PORT\", then one line per event, until Ctrl-C or SIGTERM.\n"
    "\n"
    "  --port N          listen on port N (default: a free port)\n"
    "  --online          a caller is already on line when the client connects\n"
    "  --no-status       send no carrier report when the client connects\n"
    "  --dial WORD[@MS]  the next number dialled answers WORD after MS ms:\n"
    "                    busy no-carrier no-dialtone ring silence connect=SPEED\n"
    "  --keys MS:TEXT    the last callee (or the --online caller) types TEXT MS ms\n"
    "                    after CONNECT or his previous keys; TEXT takes \\r \\n \\\\\n"
    "                    and \\xHH\n"
    "  --hangup-after MS MS ms after his last keys the last callee hangs up\n"
    "                    (carrier off, NO CARRIER)\n"
    "  --drop-after MS   MS ms after his last keys the connection is closed\n"
    "  --ring-at MS      an incoming call rings MS ms after the client connected\n"
    "\n"
    "It is a GSM modem too: AT+CPIN?, AT+CMGF=1 and AT+CMGS=\"NUMBER\" with its\n"
    "\"> \" prompt take a text message up to Ctrl-Z; each one delivered is printed\n"
    "as \"sms NUMBER TEXT\".\n"
    "  --sim-pin         the SIM waits for its PIN (AT+CPIN? says SIM PIN)\n"
    "  --sms-error N     the network answers the next message +CMS ERROR: N\n"
    "                    (0: delivers it); each one counts for one message\n"
    "  --sms-delay MS    the network answers a message MS ms after its Ctrl-Z\n"
    "\n"
    "See kestro-fake-modem(1) for a whole callback, and a verification by text\n"
    "message, tried with it.\n";

// Returns the exit status so that main can leave with "return usage(...)"; 2 means a bad command
// line, while 1 is kept for a modem that could not listen.
int usage(const std::string& argument) {
  std::fprintf(stderr, "kestro-fake-modem: unknown option, or a bad or missing value: '%s'\n",
               argument.c_str());
  std::fputs(kUsage, stderr);
  std::fputs("Try 'kestro-fake-modem --help' for more information.\n", stderr);
  return 2;
}

// Splits WORD[@MS] and fills the callee: "busy@500" gives the answer busy after 500 ms. Without an
// @ or a speed the script's own defaults stay. On false, c may be half filled and must be dropped,
// as main does.
bool parse_dial(const std::string& arg, kestro::CalleeScript& c) {
  using A = kestro::CalleeScript::Answer;
  std::string word = arg;
  if (const size_t at = word.find('@'); at != std::string::npos) {
    // The number is read from word itself, so this has to come before the erase.
    if (!parse_int(word.c_str() + at + 1, c.answer_delay_ms)) return false;
    word.erase(at);
  }
  if (word == "busy") c.answer = A::busy;
  else if (word == "no-carrier") c.answer = A::no_carrier;
  else if (word == "no-dialtone") c.answer = A::no_dialtone;
  else if (word == "ring") c.answer = A::ring;
  else if (word == "silence") c.answer = A::silence;
  else if (word == "connect") c.answer = A::connect;
  else if (word.starts_with("connect=")) {
    c.answer = A::connect;
    // 8 is the length of "connect=", so "connect=2400" parses "2400"; an empty speed is refused.
    if (!parse_int(word.c_str() + 8, c.speed)) return false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::FakeModemScript script;
  // The callee that --keys, --hangup-after and --drop-after apply to. It points into script and is
  // null until the first --online or --dial, so those options are refused as usage errors before
  // then.
  kestro::CalleeScript* last = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options are handled in order, so --version and --help work only if everything before them
    // was valid.
    if (a == "--version") {
      std::printf("kestro-fake-modem %s\n", kestro::kVersion);
      return 0;
    }
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    const bool has_value = i + 1 < argc;
    int n = 0;
    // The value is parsed inside the condition: a bad one, such as 70000, makes the test fail,
    // drops through the remaining branches and ends in usage. The same pattern serves the other
    // numeric options.
    if (a == "--port" && has_value && parse_int(argv[i + 1], n) && n <= 65535) {
      script.port = static_cast<uint16_t>(n);
      ++i;
    } else if (a == "--online") {
      // A repeated --online starts again with an empty script, dropping keys given for the earlier
      // one.
      script.online_at_connect = kestro::CalleeScript{};
      last = &*script.online_at_connect;
    } else if (a == "--no-status") {
      script.report_status_at_connect = false;
    } else if (a == "--dial" && has_value) {
      kestro::CalleeScript c;
      if (!parse_dial(argv[++i], c)) return usage(a + " " + argv[i]);
      script.dials.push_back(c);
      // Taken anew after each push, because growing the list may move the callees stored before.
      last = &script.dials.back();
    } else if (a == "--keys" && has_value && last != nullptr) {
      const std::string v = argv[++i];
      const size_t colon = v.find(':');
      kestro::CalleeScript::Keys k;
      // Only the first colon separates, so TEXT may contain more of them: "500:a:b" types "a:b"
      // after 500 ms. The npos test must come first, or the whole argument would be parsed as the
      // delay.
      if (colon == std::string::npos || !parse_int(v.substr(0, colon).c_str(), k.delay_ms))
        return usage(a + " " + v);
      k.bytes = unescape(v.substr(colon + 1));
      last->keys.push_back(k);
    } else if (a == "--hangup-after" && has_value && last != nullptr && parse_int(argv[i + 1], n)) {
      last->hangup_after_ms = n;
      ++i;
    } else if (a == "--drop-after" && has_value && last != nullptr && parse_int(argv[i + 1], n)) {
      last->drop_after_ms = n;
      ++i;
    } else if (a == "--sim-pin") {
      script.sim_state = "SIM PIN";
    } else if (a == "--sms-error" && has_value && parse_int(argv[i + 1], n)) {
      script.sms_errors.push_back(n);
      ++i;
    } else if (a == "--sms-delay" && has_value && parse_int(argv[i + 1], n)) {
      script.sms_delay_ms = n;
      ++i;
    } else if (a == "--ring-at" && has_value && parse_int(argv[i + 1], n)) {
      script.incoming_rings_ms.push_back(n);
      ++i;
    } else {
      return usage(a);
    }
  }

  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a connection or pipe whose reader has gone then fails with an error instead of
  // killing the program.
  signal(SIGPIPE, SIG_IGN);

  kestro::FakeModem modem(script);
  // Port 0 means that the modem is not listening; error() has the reason.
  if (modem.port() == 0) {
    std::fprintf(stderr, "kestro-fake-modem: %s\n", modem.error().c_str());
    return 1;
  }
  modem.set_observer([](const kestro::ModemEvent& e) {
    // The strings built for e.to and e.text are temporaries that live until printf returns, so
    // their c_str() pointers stay valid for the call.
    std::printf("%8lld %s%s%s%s\n", static_cast<long long>(e.at_ms), kestro::to_string(e.kind),
                e.kind == kestro::ModemEvent::Kind::dtr ||
                        e.kind == kestro::ModemEvent::Kind::carrier
                    ? (e.on ? " on" : " off")
                    : "",
                e.to.empty() ? "" : (" " + printable(e.to)).c_str(),
                e.text.empty() ? "" : (" " + printable(e.text)).c_str());
    // Stdout is fully buffered when it is a pipe or a file; without the flush a script reading the
    // events would see them late.
    std::fflush(stdout);
  });
  // Printed after the observer is set, so a script may take this line as the sign to connect.
  std::printf("listening on 127.0.0.1:%u\n", modem.port());
  std::fflush(stdout);
  while (!g_stop) poll(nullptr, 0, 100);
  // The loop above sleeps in steps of 100 ms, so a signal that arrives just before poll, or on
  // another thread, is still noticed within about one step.
  modem.stop();
  return 0;
}
