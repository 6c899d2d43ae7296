// Verifications by text message end to end: the fake modem as the board's
// GSM modem (KESTRO_SMS_LINE over ip232 on 127.0.0.1), or a gateway command
// (KESTRO_SMS_COMMAND, a shell script that records its argv); the caller on
// the local console, on a telnet socket (DOOR32.SYS) and on a pseudo-terminal
// as the door's standard input and output.
//
// The door's clock is the scaled manual clock of the callback tests: it
// waits for the modem whenever the modem owes the door an answer, and for
// the caller whenever he has a prompt to answer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/callback_test_support.h"
#include "door/door.h"
#include "door/sms_channel.h"
#include "door/visit_test_support.h"
#include "fake_modem/fake_modem.h"
#include "formats/sms_count.h"
#include "terminal/console_memory.h"
#include "formats/users_record.h"
#include "line/port_select.h"
#include "line/sms_text_mode.h"
#include "line/socket_test_support.h"
#include "platform/break_signal.h"
#include "platform/env_guard.h"
#include "sample/sample_board.h"

namespace kestro {
namespace {

using namespace callback_test;
using Kind = ModemEvent::Kind;
using visit_testing::PacedConsole;

bool starts(const std::string& s, std::string_view head) { return s.rfind(head, 0) == 0; }

// The modem owes the door an answer: a command or a message it took has not
// had its final answer yet.
bool gsm_modem_behind(const std::vector<ModemEvent>& evs) {
  int asked = 0, answered = 0;
  for (const ModemEvent& e : evs) {
    if (e.kind == Kind::command && e.text.find("AT") != std::string::npos) ++asked;
    if (e.kind == Kind::sms_text) ++asked;
    if (e.kind == Kind::result && (e.text == "OK" || e.text == "ERROR" || e.text == "> " ||
                                   starts(e.text, "+CMS ERROR") || starts(e.text, "+CME ERROR")))
      ++answered;
  }
  return asked > answered;
}

// Waits while the modem owes the door an answer; while the door speaks to
// it and it owes nothing, lets a little real time pass too, so that a
// command still on its way is taken before the door's manual time runs on.
// With `silent_network`, a message it has taken is left unanswered.
// Returns whether the door is speaking to the modem.
bool settle_on_gsm_modem(const FakeModem& modem, bool silent_network = false,
                         bool speaking = false) {
  const std::vector<ModemEvent> evs = modem.events();
  speaking = speaking || count_kind(evs, Kind::client_connected) >
                             count_kind(evs, Kind::client_left) + count_kind(evs, Kind::dropped);
  if (!speaking) return false;
  if (silent_network && count_kind(evs, Kind::sms_text) > 0) return true;
  if (gsm_modem_behind(evs)) {
    (void)modem.wait_for([](const std::vector<ModemEvent>& e) { return !gsm_modem_behind(e); },
                         2000);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The first run of exactly six digits in a text.
std::string six_digits(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    while (i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '9') ++n;
    if (n == 6) return text.substr(i, 6);
    i += n ? n : 1;
  }
  return {};
}

// Every file under the board directory, with its bytes.
std::vector<std::pair<std::string, std::string>> board_files(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.emplace_back(e.path().string(), slurp(e.path()));
  return out;
}

// ---- the pieces ------------------------------------------------------------------

TEST(TextMessage, NumberAndTextForOneGsmMessage) {
  EXPECT_EQ(sms_number("1", "813-555-0123"), "+18135550123");
  EXPECT_EQ(sms_number("44", "207-946-0958"), "+442079460958");
  // Characters the GSM alphabet lacks, or has only in its escape table,
  // and every byte beyond ASCII become blanks.
  EXPECT_EQ(gsm_text("Joe's [BBS] {1}~ \x82t\xE9 |^`\\ @$_"), "Joe's  BBS   1    t       @$_");
  const std::string text = sms_message_text("The Lantern Hall BBS", "123456");
  EXPECT_EQ(text,
            "The Lantern Hall BBS: your verification code is 123456. It is good for 10 minutes.");
  // The longest name KESTRO.DAT holds, of nothing but blanks-to-be.
  EXPECT_EQ(sms_message_text(std::string(25, '\xB0'), "654321"),
            "Your verification code is 654321. It is good for 10 minutes.");
  EXPECT_LE(sms_message_text(std::string(200, 'X'), "654321").size(), kSmsMaxLength);
}

TEST(TextMessage, SettingsFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool text_first, line, command;
    std::string country;
    std::string error;  // the first one, "" for none
  } cases[] = {
      {{}, false, false, false, "1", ""},
      {{{"KESTRO_VERIFY", "sms"}, {"KESTRO_SMS_LINE", "ip232:127.0.0.1:2323"}},
       true, true, false, "1", ""},
      {{{"KESTRO_VERIFY", "CALLBACK"}, {"KESTRO_SMS_LINE", "/dev/ttyUSB0"},
        {"KESTRO_SMS_COUNTRY", "44"}}, false, true, false, "44", ""},
      {{{"KESTRO_VERIFY", "TEXT"}}, false, false, false, "1", "KESTRO_VERIFY=TEXT: not SMS or CALLBACK"},
      {{{"KESTRO_SMS_LINE", "stdio"}}, false, false, false, "1",
       "KESTRO_SMS_LINE=stdio: the line must be a modem"},
      {{{"KESTRO_SMS_LINE", "fd:1"}}, false, false, false, "1",
       "KESTRO_SMS_LINE=fd:1: the line must be a modem"},
      {{{"KESTRO_SMS_LINE", "fd:5"}}, false, true, false, "1", ""},
      {{{"KESTRO_SMS_COMMAND", "/bin/true {number} {text}"}, {"KESTRO_SMS_COUNTRY", "1x"}},
       false, false, false, "1", "KESTRO_SMS_COUNTRY=1x: not a country code (1 to 3 digits)"},
      {{{"KESTRO_SMS_COMMAND", "/bin/true {number} {text}"}}, false, false, true, "1", ""},
      // A gateway that would never get the number is no channel.
      {{{"KESTRO_SMS_COMMAND", "/bin/true {text}"}}, false, false, false, "1",
       "KESTRO_SMS_COMMAND=/bin/true {text}: no {number} word (the number is a word of its own)"},
      {{{"KESTRO_SMS_COMMAND", "/bin/true --to={number} {text}"}}, false, false, false, "1",
       "KESTRO_SMS_COMMAND=/bin/true --to={number} {text}: no {number} word (the number is a word "
       "of its own)"},
      {{{"KESTRO_SMS_COMMAND", "   "}, {"KESTRO_SMS_COUNTRY", " "}}, false, false, false, "1",
       "KESTRO_SMS_COUNTRY= : not a country code (1 to 3 digits)"},
  };
  for (const Case& c : cases) {
    const SmsSettings s = sms_settings_from_env([&](const std::string& name) -> std::optional<std::string> {
      if (auto it = c.env.find(name); it != c.env.end()) return it->second;
      return std::nullopt;
    });
    SCOPED_TRACE(c.error);
    EXPECT_EQ(s.text_first, c.text_first);
    EXPECT_EQ(s.line.has_value(), c.line);
    EXPECT_EQ(s.command.set, c.command);
    EXPECT_EQ(s.country, c.country);
    EXPECT_EQ(s.errors.empty() ? std::string() : s.errors.front(), c.error);
  }
}

// The text-mode dialogue against the fake GSM modem: what the door reports
// for each answer the modem can give, and what reached the "phone".
TEST(TextMessage, SenderNamesEachAnswerOfTheModem) {
  struct Case {
    const char* what;
    std::string sim = "READY";
    std::vector<int> errors;
    int delay_ms = 0;
    SmsSendStatus status;
    std::string described;
  } cases[] = {
      {"delivered", "READY", {}, 0, SmsSendStatus::sent, "sent (message reference 1)"},
      {"network refuses", "READY", {500}, 0, SmsSendStatus::cms_error, "+CMS ERROR: 500 to the message"},
      {"SIM PIN", "SIM PIN", {}, 0, SmsSendStatus::sim_locked,
       "the SIM asks for SIM PIN (AT+CPIN?): unlock it with the modem's own tools"},
      {"network silent", "READY", {}, 600000, SmsSendStatus::no_answer,
       "no answer to the message within 90 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeModemScript script;
    script.sim_state = c.sim;
    script.sms_errors = c.errors;
    script.sms_delay_ms = c.delay_ms;
    FakeModem modem(script);
    ASSERT_NE(modem.port(), 0) << modem.error();
    ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
    OpenedLine line = open_target(LineTarget{LineTarget::Kind::ip232, 0, {}, "127.0.0.1", modem.port()},
                                  "KESTRO_SMS_LINE", clock);
    ASSERT_TRUE(line.line) << line.error;
    // Each pause waits for what the modem owes (a modem that keeps the
    // message's answer is left to be silent), then lets the time pass.
    const SmsWait wait = [&](int ms) {
      settle_on_gsm_modem(modem, c.delay_ms > 0, true);
      clock.advance_ms(ms);
      return true;
    };
    const SmsSendResult r =
        send_text_message(*line.line, "+18135550123", "Your code is 123456.", clock, wait);
    line.line->close();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.describe(), c.described);
    EXPECT_EQ(r.describe().find("123456"), std::string::npos);
    const auto evs = modem.events();
    EXPECT_EQ(count_kind(evs, Kind::sms), c.status == SmsSendStatus::sent ? 1 : 0);
    for (const ModemEvent& e : evs)
      if (e.kind == Kind::sms) {
        EXPECT_EQ(e.to + " " + e.text, "+18135550123 Your code is 123456.");
      }
  }
}

// A modem on a descriptor the board hands the door (fd:N) stays the board's:
// each message is sent on a copy, so the second one (a resend) finds the
// line still there, and the descriptor is open after the visit's sends.
TEST(TextMessage, AnInheritedModemDescriptorServesEveryMessage) {
  FakeModem modem(FakeModemScript{});
  ASSERT_NE(modem.port(), 0) << modem.error();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(modem.port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
  const SmsWait wait = [&](int ms) {
    settle_on_gsm_modem(modem, false, true);
    clock.advance_ms(ms);
    return true;
  };
  SmsSettings settings;
  settings.line = LineTarget{LineTarget::Kind::fd, 0, {}, {}, 0, fd};
  for (int message = 1; message <= 2; ++message) {
    SCOPED_TRACE("message " + std::to_string(message));
    const SmsDelivery d = send_sms(settings, "+18135550123", "Your code is 123456.", clock, wait);
    EXPECT_TRUE(d.ok) << d.describe;
    EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "the board's descriptor was closed";
  }
  ::close(fd);
}

// ---- whole visits -------------------------------------------------------------------

// A board whose new caller verifies by text message. The modem (or the
// gateway script) delivers; the caller's answers after each message are
// typed once it has arrived, `{code}` standing for the code it holds.
class TextVerificationVisit : public WholeCallbackTest {
 public:
  void SetUp() override {
    WholeCallbackTest::SetUp();
    if (HasFatalFailure()) return;
    cfg.adjust_expiration = 'Y';
    cfg.expiration_days = 365;
    ASSERT_EQ(write_board_files(".", SampleBoard{cfg, sample_board().drop, sample_board().users}),
              "");
    users_before = slurp(dir / "USERS");
    // The gateway script: each message's argv, one word a line, appended.
    spit(dir / "gateway.sh",
         "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> \"$d/GATEWAY\"\n"
         // A gateway that hangs, and the board stopping the door meanwhile.
         "if [ -n \"$GATEWAY_HANG\" ]; then echo $$ > \"$d/GATEWAY.pid\"; kill -TERM $PPID;"
         " exec sleep 600; fi\n"
         "exit ${GATEWAY_STATUS:-0}\n");
    fs::permissions(dir / "gateway.sh", fs::perms::owner_all);
    spit(dir / "upgrade.sh",
         "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/UPGRADED\"\n");
    fs::permissions(dir / "upgrade.sh", fs::perms::owner_all);
  }

  void start_modem() {
    modem = std::make_unique<FakeModem>(script);
    ASSERT_NE(modem->port(), 0) << modem->error();
    sms_line = "ip232:127.0.0.1:" + std::to_string(modem->port());
  }
  std::string gateway_command() const {
    return "/bin/sh " + (dir / "gateway.sh").string() + " TEXT {number} -text {text}";
  }

  // The messages delivered so far: over the modem, or as the gateway got them.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    if (modem) {
      for (const ModemEvent& e : modem->events())
        if (e.kind == Kind::sms) out.push_back(e.to + " " + e.text);
      return out;
    }
    // Read at every pause of the door, while the script may still be
    // writing: only whole lines count, and a message only once all of its
    // words have come.
    std::string record = slurp(dir / "GATEWAY");
    record.erase(record.find_last_of('\n') + 1);
    std::istringstream in(record);
    std::string n;
    while (std::getline(in, n)) {
      std::vector<std::string> words(std::stoul(n));
      for (std::string& w : words)
        if (!std::getline(in, w)) return out;
      std::string joined;
      for (const std::string& w : words) joined += (joined.empty() ? "" : "|") + w;
      out.push_back(joined);
    }
    return out;
  }
  std::string code() const {
    const auto m = messages();
    return m.empty() ? std::string() : six_digits(m.back());
  }

  // A local visit at the console: `keys` at once, then after the n-th
  // message the n-th list of answers.
  // A local visit at the console: `keys` at once, then after the n-th
  // message the n-th list of answers, each ended by Enter. "{code}" is the
  // code, "{wrong}" the code with its first digit changed, "{slow code}"
  // the code typed with four minutes before each pair of its digits (each
  // key keeps the line alive; twelve minutes in all).
  int local_visit(const std::string& keys, std::vector<std::vector<std::string>> after_messages,
                  std::vector<std::string> args = {"PCBOARD.SYS", "USERS", "KESTRO.DAT"}) {
    console.inner().push_keys(keys);
    size_t handled = 0;
    std::deque<std::string> pending;  // keys, and "{wait}"
    bool waiting = false;
    clock.set_settle([this, &handled, &pending, &waiting, after = std::move(after_messages)] {
      if (waiting) return;  // the wait's own sleep
      // The caller reads his phone once the door has had the modem's answer.
      if (modem && settle_on_gsm_modem(*modem)) return;
      const size_t n = messages().size();
      for (; handled < n && handled < after.size(); ++handled) {
        const std::string c = code();
        for (const std::string& a : after[handled]) {
          if (a == "{code}") {
            pending.push_back(c + "\n");
          } else if (a == "{wrong}") {
            pending.push_back(std::string(1, static_cast<char>('0' + (c[0] - '0' + 1) % 10)) +
                              c.substr(1) + "\n");
          } else if (a == "{slow code}") {
            for (size_t i = 0; i < 6; i += 2) {
              pending.push_back("{wait}");
              pending.push_back(c.substr(i, 2) + (i == 4 ? "\n" : ""));
            }
          } else {
            pending.push_back(a + "\n");
          }
        }
      }
      while (!pending.empty()) {
        const std::string next = pending.front();
        pending.pop_front();
        if (next == "{wait}") {
          waiting = true;
          clock.sleep_ms(4 * 60 * 1000);
          waiting = false;
          return;  // the keys after it at the next pause
        }
        console.inner().push_keys(next);
      }
    });
    KestroSurroundings s{clock, console, nullptr, true, recording_runner()};
    const int exit_code = kestro_main(args, std::move(s));
    clock.set_settle(nullptr);
    return exit_code;
  }

  std::string log_text() const {
    std::string out;
    for (const std::string& l : callers_lines()) out += l + "\n";
    return out;
  }
  // Nowhere on the board: not in the callers log, the error log, VERIFY.FON,
  // VERIFY.SMS, USERS, the drop file.
  void expect_code_in_no_file(const std::string& code) const {
    ASSERT_EQ(code.size(), 6u);
    for (const auto& [path, bytes] : board_files(dir)) {
      if (path.ends_with("GATEWAY")) continue;  // the gateway's own record, not the board's
      EXPECT_EQ(bytes.find(code), std::string::npos) << path;
    }
  }
  void expect_not_upgraded() const {
    EXPECT_EQ(slurp(dir / "USERS"), users_before);
    EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON"), "");
    EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 0u);
  }
  UserRecord caller_record() const {
    const std::string users = slurp(dir / "USERS");
    return decode_user_record(
        Bytes(reinterpret_cast<const uint8_t*>(users.data()) + kUsersRecordSize, kUsersRecordSize));
  }

  PacedConsole console{clock};
  std::string sms_line, users_before;
};

// Logo, banner, not long distance, no help, C, the number, confirmed.
const std::string kToTheCode = "\n\nN\nN\nC\n555\n0123\nY\n";

TEST_F(TextVerificationVisit, LocalCallerProvesHisNumberOverTheGsmModem) {
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  EnvGuard command("KESTRO_SMS_COMMAND", nullptr);
  // Traced: the trace names every step, never the code.
  const int exit_code =
      local_visit(kToTheCode, {{"{code}"}}, {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "DEBUG"});
  ASSERT_EQ(exit_code, 60) << log_text() << console.dump();
  EXPECT_NE(slurp(dir / "ksterror.log").find("verify_user() asks for the text message code"),
            std::string::npos);

  // One message, to the number with its country code, naming the board.
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], "+18135550123 The Lantern Hall BBS: your verification code is " + code() +
                      ". It is good for 10 minutes.");
  // The modem was spoken to in text mode, and no callback was made.
  std::vector<std::string> commands;
  for (const ModemEvent& e : modem->events())
    if (e.kind == Kind::command) commands.push_back(e.text);
  EXPECT_EQ(commands, (std::vector<std::string>{"AT", "AT+CPIN?", "AT+CMGF=1",
                                                "AT+CMGS=\"+18135550123\""}));
  EXPECT_EQ(count_kind(modem->events(), Kind::dial), 0);
  EXPECT_TRUE(console.showed(" A text message with your code went to ( 555-0123 )."));
  EXPECT_FALSE(console.showed(code()));

  // The completion as after a callback, with the proof in the log.
  EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON").substr(0, 24), "813-555-0123 NEW CALLER ");
  EXPECT_EQ(caller_record().security_level, cfg.upgrade_level);
  EXPECT_EQ(log_count("     ** Text message with CODE sent to +18135550123"), 1u);
  EXPECT_EQ(log_count("     ** Number PROVEN by text message to +18135550123"), 1u);
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
  EXPECT_EQ(slurp(dir / "fon" / "VERIFY.SMS").substr(0, 17), "+18135550123     ");
  expect_code_in_no_file(code());
}

TEST_F(TextVerificationVisit, WithoutKestroVerifyALocalVisitStillCallsBack) {
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", nullptr);
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  // The modem question, the callback notice, the local test mode, then the
  // password on the "new call".
  const int exit_code = local_visit(kToTheCode + "N\n\n\nSECRET\n\n\n\n", {});
  EXPECT_EQ(exit_code, 60) << log_text();
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(log_count("     ** Number PROVEN by text message to +18135550123"), 0u);
}

// KESTRO_VERIFY=SMS with no channel set: C is not available, and the error
// log says why.
TEST_F(TextVerificationVisit, KestroVerifySmsWithoutAChannelIsNotAvailable) {
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", nullptr);
  EnvGuard command("KESTRO_SMS_COMMAND", nullptr);
  const int exit_code = local_visit("\n\nN\nN\nC\n\nQ\n", {});
  EXPECT_EQ(exit_code, 0) << log_text() << console.dump();
  EXPECT_TRUE(console.showed(" Callback is not available on this connection."));
  EXPECT_NE(slurp(dir / "ksterror.log")
                .find("ERROR KESTRO_VERIFY=SMS but no KESTRO_SMS_LINE or KESTRO_SMS_COMMAND"),
            std::string::npos);
  expect_not_upgraded();
}

// The calling window and the toll prefixes are about the price of a call:
// a long-distance caller at an hour the window refuses, and a local caller
// whose prefix is a toll call, are verified by text all the same (and the
// long-distance caller is not dropped for it afterwards).
TEST_F(TextVerificationVisit, TheCallingWindowAndTollPrefixesDoNotApplyToATextMessage) {
  for (auto& day : cfg.ld_time_table) day = {};  // only the minute 00:00
  cfg.disconnect_on_success = 'N';
  ASSERT_EQ(write_board_files(".", SampleBoard{cfg, sample_board().drop, sample_board().users}),
            "");
  spit(dir / "fon" / "prefixld.fon", "555 2 toll\r\n");
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  // Long distance from area 212, outside the local area code.
  const int ld = local_visit("\n\nY\nN\nN\nC\n212\n555\n0123\nY\n", {{"{code}"}});
  ASSERT_EQ(ld, 60) << log_text() << console.dump();
  EXPECT_EQ(messages().back().substr(0, 12), "+12125550123");
  EXPECT_EQ(log_count("     ** Door closed due to LD time limit"), 0u);
  EXPECT_EQ(log_count("        Preforming Auto LOGOFF"), 0u);
  EXPECT_TRUE(console.showed(" A text message with your code went to ( 212-555-0123 )."));

  // A local caller with a toll prefix of type 2: no TOLL search, no window.
  ASSERT_EQ(write_board_files(".", SampleBoard{cfg, sample_board().drop, sample_board().users}),
            "");
  spit(dir / "fon" / "VERIFY.FON", "");
  const int local = local_visit(kToTheCode, {{}, {"{code}"}});
  ASSERT_EQ(local, 60) << log_text() << console.dump();
  EXPECT_EQ(messages().back().substr(0, 12), "+18135550123");
  for (const std::string& l : callers_lines()) EXPECT_EQ(l.find("TOLL"), std::string::npos) << l;
}

// Four wrong codes, then the right one; then a visit with five wrong ones
// ends as five wrong passwords do.
TEST_F(TextVerificationVisit, WrongCodesAreCountedAndFiveEndTheVisit) {
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  const int exit_code = local_visit(kToTheCode, {{"{wrong}", "", "12345", "{wrong}", "{wrong}"}});
  const std::string c = code();
  EXPECT_EQ(exit_code, 0) << log_text();
  EXPECT_EQ(log_count("        Incorrect CODE Entered"), 5u);
  EXPECT_EQ(log_count("     ** Verify ABORTED due to CODE FAILURE"), 1u);
  EXPECT_EQ(log_count("        Preforming Auto LOGOFF"), 1u);
  EXPECT_TRUE(console.showed(" Sorry too many Failed Code Attempts"));
  ASSERT_EQ(runs.size(), 1u);  // NODETALY, as after five wrong passwords
  expect_not_upgraded();
  expect_code_in_no_file(c);
}

TEST_F(TextVerificationVisit, ACodeTypedAfterItsTimeLimitHasExpired) {
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  const int exit_code = local_visit(kToTheCode, {{"{slow code}", "", "C", "", "Q"}});
  EXPECT_EQ(exit_code, 0) << log_text() << console.dump();
  EXPECT_TRUE(console.showed(" The code has expired: it was good for 10 minutes."));
  EXPECT_EQ(log_count("     ** Text message CODE EXPIRED"), 1u) << log_text() << console.dump();
  // C again: the visit's one code is spent, no second message goes.
  EXPECT_TRUE(console.showed(" The code of this visit has expired - please call again to verify."));
  EXPECT_EQ(messages().size(), 1u);
  expect_not_upgraded();
}

// R has the code sent once more (the same code); a second R is refused;
// the resend counts against the number's three a day.
TEST_F(TextVerificationVisit, OneResendOnRequest) {
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  const int exit_code = local_visit(kToTheCode, {{"R"}, {"r", "{code}"}});
  ASSERT_EQ(exit_code, 60) << log_text() << console.dump();
  const auto m = messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], m[1]);
  EXPECT_TRUE(console.showed(" The code went once more to ( 555-0123 )."));
  EXPECT_TRUE(console.showed(" The code has been sent once more already."));
  EXPECT_EQ(log_count("        Incorrect CODE Entered"), 0u);
  EXPECT_EQ(log_count("     ** Text message with CODE sent to +18135550123"), 2u);
  EXPECT_EQ(parse_sms_count_file(slurp(dir / "fon" / "VERIFY.SMS")).size(), 2u);
}

// Another process (another node) sent two codes to the number today: this
// visit's code is the third, and its resend is refused.
TEST_F(TextVerificationVisit, TheThreeADayLimitHoldsAcrossProcesses) {
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RealClock real;
    int granted = 0;
    for (int i = 0; i < 2; ++i)
      granted += reserve_sms_count((dir / "fon" / "VERIFY.SMS").string(), "+18135550123",
                                   {1992, 3, 2, 6, 30, i, 0, 1}, 3, real)
                     .status == SmsReserveStatus::granted;
    _exit(granted);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 2);

  const int exit_code = local_visit(kToTheCode, {{"R", "{code}"}});
  ASSERT_EQ(exit_code, 60) << log_text();
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_TRUE(console.showed(" 3 codes have gone to this number in the last 24 hours;"));
  EXPECT_EQ(log_count("     ** Text message REFUSED: 3 codes to +18135550123"), 1u)
      << log_text() << console.dump();
  expect_code_in_no_file(code());

  // The next visit to that number is told at once, and nothing is sent.
  ASSERT_EQ(write_board_files(".", SampleBoard{cfg, sample_board().drop, sample_board().users}),
            "");
  fs::remove(dir / "fon" / "VERIFY.FON");
  spit(dir / "fon" / "VERIFY.FON", "");
  const int second = local_visit(kToTheCode + "\nQ\n", {});
  EXPECT_EQ(second, 0);
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(log_count("     ** Text message REFUSED: 3 codes to +18135550123"), 1u);
  expect_not_upgraded();
}

// The network's refusal (+CMS ERROR) and a SIM that waits for its PIN: the
// caller is told, both logs name the reason, and he is back at the menu
// (where he quits), not upgraded.
class ModemRefusal : public TextVerificationVisit,
                     public ::testing::WithParamInterface<std::pair<bool, std::string>> {};

TEST_P(ModemRefusal, IsToldAndLoggedAndTheCallerStaysAtTheMenu) {
  const auto& [sim_pin, reason] = GetParam();
  if (sim_pin) script.sim_state = "SIM PIN";
  else script.sms_errors = {500};
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  const int exit_code = local_visit(kToTheCode + "\nQ\n", {});
  EXPECT_EQ(exit_code, 0) << log_text() << console.dump();
  EXPECT_TRUE(console.showed(" The text message could not be sent - please try again later."));
  EXPECT_EQ(log_count(("     ** Text message NOT sent: " + reason).substr(0, 62)), 1u) << log_text();
  EXPECT_NE(slurp(dir / "ksterror.log").find("ERROR text message to +18135550123 - " + reason),
            std::string::npos);
  EXPECT_EQ(log_count("     ** Verify ABORTED by NEW CALLER"), 1u);  // Q at the menu
  expect_not_upgraded();
}

INSTANTIATE_TEST_SUITE_P(
    TextVerificationVisit, ModemRefusal,
    ::testing::Values(
        std::pair<bool, std::string>{false, "+CMS ERROR: 500 to the message"},
        std::pair<bool, std::string>{
            true, "the SIM asks for SIM PIN (AT+CPIN?): unlock it with the modem's own tools"}));

// The gateway command: the number and the text as words of their own, the
// command's own words kept; its failure is told, logged, and leaves the
// caller at the menu.
TEST_F(TextVerificationVisit, TheGatewayCommandGetsNumberAndTextAsSeparateArguments) {
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", nullptr);
  EnvGuard country("KESTRO_SMS_COUNTRY", "44");
  const std::string command = gateway_command();
  EnvGuard gateway("KESTRO_SMS_COMMAND", command.c_str());
  const int exit_code = local_visit(kToTheCode, {{"{code}"}});
  ASSERT_EQ(exit_code, 60) << log_text();
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], "TEXT|+448135550123|-text|The Lantern Hall BBS: your verification code is " +
                      code() + ". It is good for 10 minutes.");
  EXPECT_EQ(log_count("     ** Number PROVEN by text message to +448135550123"), 1u);
}

TEST_F(TextVerificationVisit, AFailingGatewayIsToldAndLoggedAndNeverUpgrades) {
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", nullptr);
  const std::string command = gateway_command();
  EnvGuard gateway("KESTRO_SMS_COMMAND", command.c_str());
  EnvGuard status("GATEWAY_STATUS", "3");
  const int exit_code = local_visit(kToTheCode + "\nQ\n", {});
  EXPECT_EQ(exit_code, 0) << log_text();
  EXPECT_EQ(messages().size(), 1u);  // it ran, and said no
  EXPECT_TRUE(console.showed(" The text message could not be sent - please try again later."));
  EXPECT_EQ(log_count("     ** Text message NOT sent: exit status 3"), 1u);
  EXPECT_NE(slurp(dir / "ksterror.log").find("ERROR text message to +18135550123 - exit status 3"),
            std::string::npos);
  expect_not_upgraded();
  expect_code_in_no_file(code());
}

// A gateway that never ends holds the door no longer than the board's stop:
// the SIGTERM that comes while it runs ends the visit at once, the gateway
// killed and reaped, with the reason in both logs and the log-off lines.
TEST_F(TextVerificationVisit, AStopSignalWhileTheGatewayHangsEndsTheVisitAtOnce) {
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", nullptr);
  const std::string command = gateway_command();
  EnvGuard gateway("KESTRO_SMS_COMMAND", command.c_str());
  EnvGuard hang("GATEWAY_HANG", "1");
  install_break_handlers();  // as kestro's main does: the SIGTERM only sets the flag
  const int64_t began = clock.monotonic_ms();
  const int exit_code = local_visit(kToTheCode + "\nQ\n", {});
  const int64_t took = clock.monotonic_ms() - began;
  EXPECT_EQ(exit_code, 0) << log_text();
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(log_count("     ** Text message NOT sent: stopped: killed"), 1u) << log_text();
  EXPECT_NE(slurp(dir / "ksterror.log").find("ERROR text message to +18135550123 - stopped: killed"),
            std::string::npos);
  EXPECT_EQ(log_count("        Kestro Closed"), 1u) << log_text();
  EXPECT_LT(took, 40'000) << "the door sat out the gateway's minute";
  const pid_t gateway_pid = std::stoi(slurp(dir / "GATEWAY.pid"));
  EXPECT_NE(::kill(gateway_pid, 0), 0) << "the gateway is still running";
  expect_not_upgraded();
  (void)take_break_request();
}

// ---- callers on today's boards -------------------------------------------------------

// The caller at his terminal: reads what the door sends and answers each
// prompt once it has appeared; "{code}" is typed as the code his phone got.
class Caller {
 public:
  struct Step {
    std::string expect, send;
  };
  Caller(int fd, std::vector<Step> steps, std::function<std::string()> code)
      : fd_(fd), steps_(std::move(steps)), code_(std::move(code)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Caller() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // A prompt has arrived that he has not answered yet, his answer is being
  // typed, or bytes wait unread at his end (a prompt among them, for all the
  // door's clock can tell).
  bool owes() const {
    int unread = 0;
    if (ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) return true;
    std::lock_guard<std::mutex> lock(mu_);
    return typing_ ||
           (next_ < steps_.size() && text_.find(steps_[next_].expect, pos_) != std::string::npos);
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  size_t answered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return next_;
  }

 private:
  void run() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 2) == 1) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          std::lock_guard<std::mutex> lock(mu_);
          text_.append(buf, static_cast<size_t>(n));
        }
      }
      std::string send;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (next_ >= steps_.size()) continue;
        const size_t at = text_.find(steps_[next_].expect, pos_);
        if (at == std::string::npos) continue;
        pos_ = at + steps_[next_].expect.size();
        send = steps_[next_].send;
        ++next_;
        typing_ = true;
      }
      if (const size_t c = send.find("{code}"); c != std::string::npos) send.replace(c, 6, code_());
      for (size_t done = 0; done < send.size();) {
        const ssize_t n = ::write(fd_, send.data() + done, send.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      std::lock_guard<std::mutex> lock(mu_);
      typing_ = false;
    }
  }
  int fd_;
  std::vector<Step> steps_;
  std::function<std::string()> code_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::string text_;
  size_t pos_ = 0, next_ = 0;
  bool typing_ = false;
};

std::vector<Caller::Step> answers_to_the_code(const std::string& enter) {
  return {{"Press (Enter) to continue", enter},  {"Press (Enter) to continue", enter},
          {"long distance caller [Y/N]?", "N" + enter}, {"help/instructions [Y/N]?", "N" + enter},
          {"Command ? ", "C" + enter},          {"phone prefix [ie 555] ==> ", "555" + enter},
          {"phone suffix [ie 0123] => ", "0123" + enter}, {"number correct [Y/N]?", "Y" + enter},
          {"(dots will echo) =>", "{code}" + enter}};
}

class TodaysCallerByText : public TextVerificationVisit {
 public:
  int run_door(Caller& caller, const std::vector<std::string>& args) {
    clock.set_settle([this, &caller] {
      settle_on_gsm_modem(*modem);
      for (int i = 0; i < 2000 && caller.owes(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    MemoryConsole memory;
    KestroSurroundings s{clock, memory, nullptr, false, recording_runner()};
    const int exit_code = kestro_main(args, std::move(s));
    clock.set_settle(nullptr);
    return exit_code;
  }
  void expect_verified(int exit_code, const Caller& caller) {
    ASSERT_EQ(exit_code, 60) << log_text() << caller.text();
    EXPECT_EQ(caller.answered(), 9u);
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].starts_with("+18135550123 The Lantern Hall BBS: your verification code is "));
    EXPECT_NE(caller.text().find(" A text message with your code went to ( 555-0123 )."),
              std::string::npos);
    EXPECT_EQ(caller.text().find(code()), std::string::npos);  // dots only
    EXPECT_EQ(caller.text().find("call you back"), std::string::npos);
    EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON").substr(0, 24), "813-555-0123 NEW CALLER ");
    EXPECT_EQ(log_count("     ** Number PROVEN by text message to +18135550123"), 1u);
    EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
    expect_code_in_no_file(code());
  }
};

// A telnet caller (DOOR32.SYS) on a board with no callback line: C sends
// a code without KESTRO_VERIFY, and the upgrade goes through the board's
// upgrade command.
TEST_F(TodaysCallerByText, TelnetCallerWithoutACallbackLineGetsACode) {
  socket_test::TcpPair pair;
  spit(dir / "DOOR32.SYS", "2\r\n" + std::to_string(dup(pair.door)) +
                               "\r\n38400\r\nSynchronet 3.19b\r\n2\r\nNEW CALLER\r\nNightjar\r\n10"
                               "\r\n60\r\n1\r\n1\r\n");
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", nullptr);
  EnvGuard dialout("KESTRO_DIALOUT", nullptr);
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  const std::string upgrade = "/bin/sh " + (dir / "upgrade.sh").string();
  EnvGuard command("KESTRO_UPGRADE_COMMAND", upgrade.c_str());
  Caller caller(pair.client, answers_to_the_code("\r\n"), [this] { return code(); });
  const int exit_code = run_door(caller, {"DOOR32.SYS", "USERS", "KESTRO.DAT"});
  caller.stop();
  expect_verified(exit_code, caller);
  EXPECT_EQ(slurp(dir / "UPGRADED"), "2\nNEW CALLER\n50\n930302\n");
}

// A caller on the door's standard input and output (a pty), DOOR.SYS
// written back.
TEST_F(TodaysCallerByText, StdioCallerGetsACodeAndDoorSysIsWrittenBack) {
  std::vector<std::string> lines(52, "");
  const char* v[] = {"COM0:", "38400", "8", "1", "38400", "Y", "N", "Y", "N", "NEW CALLER",
                     "CLEARWATER, FL", "813-555-0100", "813-555-0199", "SECRET", "10", "3",
                     "03-01-92", "3600", "60", "GR", "23", "N", "1,2,3", "1", "12-31-99", "2"};
  for (size_t i = 0; i < std::size(v); ++i) lines[i] = v[i];
  std::string door_sys;
  for (const std::string& l : lines) door_sys += l + "\r\n";
  spit(dir / "DOOR.SYS", door_sys);
  start_modem();
  EnvGuard verify("KESTRO_VERIFY", "SMS");
  EnvGuard line("KESTRO_SMS_LINE", sms_line.c_str());
  EnvGuard command("KESTRO_UPGRADE_COMMAND", nullptr);

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Caller caller(master, answers_to_the_code("\r"), [this] { return code(); });
  const int saved_in = dup(0), saved_out = dup(1);
  dup2(slave, 0);
  dup2(slave, 1);
  const int exit_code = run_door(caller, {"DOOR.SYS", "USERS", "KESTRO.DAT", "STDIO", "WRITEBACK"});
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  ::close(slave);
  caller.stop();
  ::close(master);
  expect_verified(exit_code, caller);
  lines[14] = "50";
  lines[24] = "03-02-93";
  std::string expected;
  for (const std::string& l : lines) expected += l + "\r\n";
  EXPECT_EQ(slurp(dir / "DOOR.SYS"), expected);
}

}  // namespace
}  // namespace kestro
