// The NODETALY program: help screen, the show and update steps, messages.
#include "stats/nodetaly.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "stats/command_line.h"
#include "stats/stats_file.h"
#include "stats/stats_record.h"

namespace kestro {
namespace {

// Carries out one parsed command line against the statistics file and chooses the exit status.
// nodetaly_main answers the parser's other statuses itself and hands a valid request to a Run,
// whose public steps show, reset, count or record a log-off. Each step opens its own StatsFile and
// reports how it ended as a StepEnd: a failed open lets the next step run, a failed read or write
// stops the rest. Messages go to the same stream as the counters, and Run remembers that one was
// printed, which makes the exit status 1.
constexpr const char* kHelpLines[] = {
    "The NODETALY program updates your NODETALY.DAT file outside of PCBoard",
    "so that third party software can keep the call waiting screen statistics",
    "up to date without having to know the format of the NODETALY.DAT file.",
    "To use the program type NODETALY followed by the parameters:",
    "",
    "    /FILE:filename  = mandatory - the full name & location of NODETALY.DAT",
    "    /NODE:nn        = mandatory - node number (or 0 if /S or /D software)",
    "",
    "Switches used to update statistics",
    "    /RESETNODE      = optional  - resets the statistics for the node specified",
    "    /RESETALL       = optional  - resets the statistics for all nodes",
    "    /KEEPCALLER     = optional  - used with RESETNODE or RESETALL",
    "    /MSGS:nnn       = optional  - number of new messages",
    "    /UP:nnn         = optional  - number of files uploaded",
    "    /DOWN:nnn       = optional  - number of files downloaded",
    "    /NAME:name      = optional  - used ONLY on logoff",
    "    /CITY:city      = optional  - used ONLY on logoff",
    "",
    "Switches used to view statistics",
    "    /SHOWSYS        = used to display only SYSTEM WIDE statistics",
    "    /SHOWNODE       = used to display only NODE SPECIFIC statistics",
    "    /SHOWALL        = used to display all statistics at once",
    "",
    "",
};
constexpr const char* kHelpPrompt = "press enter for examples...";
constexpr const char* kExampleLines[] = {
    "",  // ends the prompt's line
    "",
    "Examples:  Show that on Node 1, John Doe logged off",
    "",
    "      NODETALY /FILE:NODETALY.DAT /NODE:1 /NAME:JOHN DOE /CITY:SLC, UT",
    "",
    "Show that on Node 1, the current user uploaded 1 file, downloaded 2",
    "",
    "      NODETALY /FILE:NODETALY.DAT /NODE:1 /UP:1 /DOWN:2",
    "",
};

// printf into a string of whatever length the result needs.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The measuring call below uses up args, so the second call that writes the text needs its own
  // copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra 1 makes room for the terminating null, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

// The widths are minimums: 200 is padded to five places, while a longer or negative count widens
// the line and is not cut.
std::string counters_line(const StatsRecord& r) {
  return format("Calls: %5ld  Messages: %5ld  Downloads: %5ld  Uploads: %5ld",
                static_cast<long>(r.calls), static_cast<long>(r.messages),
                static_cast<long>(r.downloads), static_cast<long>(r.uploads));
}

void show_help(NodetalyEnv& env) {
  for (const char* line : kHelpLines) env.out << line << '\n';
  // The prompt has no line end, so it is flushed to be visible before the key wait blocks.
  env.out << kHelpPrompt << std::flush;
  // Calling an empty std::function throws, hence the second test. Without a terminal the examples
  // follow at once.
  if (env.stdin_is_terminal && env.wait_for_key) env.wait_for_key();
  for (const char* line : kExampleLines) env.out << line << '\n';
  env.out << std::flush;
}

// How a step ended: done (or skipped after its open message, the next step
// still runs), or stopped by a record that could not be read or written.
enum class StepEnd { done, skipped, stopped };

// Serves one command line. It keeps references to env and the request, so both must outlive it,
// and resolves the path once so that the steps share it. Messages quote the /FILE: value as typed,
// not the resolved path.
class Run {
 public:
  Run(NodetalyEnv& env, const NodetalyRequest& req)
      : env_(env), req_(req), path_(resolve_dos_path(req.file)) {}

  bool message_printed() const { return message_printed_; }

  StepEnd show(ShowKind kind) {
    StatsFile file;
    if (!open(file)) return StepEnd::skipped;
    StatsRecord r;
    // The node is empty when its number passed 64 bits. Reading it here, as in the other steps,
    // depends on open having refused such a request.
    const std::int64_t node = *req_.node;
    // Node 0 is the system record, so /SHOWNODE with /NODE:0 falls through to the SYSTEM line.
    if (kind == ShowKind::node && node != 0) {
      if (!read(file, node, r)) return StepEnd::stopped;
      print(format("Node %2lld -> ", static_cast<long long>(node)) + counters_line(r));
      return StepEnd::done;
    }
    if (!read(file, 0, r)) return StepEnd::stopped;
    print("SYSTEM  -> " + counters_line(r));
    if (kind == ShowKind::all) {
      // Starts at 1 because record 0 is already printed; a file with one record adds no node
      // lines.
      for (std::int64_t n = 1; n < file.record_count(); ++n) {
        if (!read(file, n, r)) return StepEnd::stopped;
        print(format("Node %2lld -> ", static_cast<long long>(n)) + counters_line(r));
      }
    }
    return StepEnd::done;
  }

  // Works record by record, system record included. If a read or write fails at record n, the
  // records before it stay reset.
  StepEnd reset_all_records() {
    StatsFile file;
    if (!open(file)) return StepEnd::skipped;
    for (std::int64_t n = 0; n < file.record_count(); ++n) {
      StatsRecord r;
      if (!read(file, n, r)) return StepEnd::stopped;
      reset_stats_record(r, req_.keep_caller);
      if (!write(file, n, r)) return StepEnd::stopped;
    }
    return StepEnd::done;
  }

  StepEnd reset_record() {
    StatsFile file;
    if (!open(file)) return StepEnd::skipped;
    StatsRecord r;
    if (!read(file, *req_.node, r)) return StepEnd::stopped;
    reset_stats_record(r, req_.keep_caller);
    return write(file, *req_.node, r) ? StepEnd::done : StepEnd::stopped;
  }

  // Adds the same amounts to record 0 and to the node's record. Sums wrap at 32 bits: 400 plus
  // 2147483647 becomes -2147483249.
  StepEnd add_counts() {
    return update_system_and_node([this](StatsRecord& r) {
      r.messages = add_wrapping(r.messages, req_.messages);
      r.uploads = add_wrapping(r.uploads, req_.uploads);
      r.downloads = add_wrapping(r.downloads, req_.downloads);
    }, [this](StatsRecord& node, const StatsRecord&) {
      node.messages = add_wrapping(node.messages, req_.messages);
      node.uploads = add_wrapping(node.uploads, req_.uploads);
      node.downloads = add_wrapping(node.downloads, req_.downloads);
    });
  }

  StepEnd record_logoff() {
    // Read once, before the file is opened; the node's record later copies the time from the
    // system record, so the two agree.
    const DateTime now = env_.clock.local_now();
    return update_system_and_node([&](StatsRecord& sys) {
      set_last_caller(sys, req_.name, req_.city);
      set_last_time(sys, now.hour, now.minute);
      sys.calls = add_wrapping(sys.calls, 1);
    }, [](StatsRecord& node, const StatsRecord& sys) {
      // Copies from sys after it was changed, so change_system has to run before change_node.
      node.last_caller = sys.last_caller;
      node.last_time = sys.last_time;
      node.calls = add_wrapping(node.calls, 1);
    });
  }

 private:
  // Reads record 0 and (node not 0) the node's record, changes them, writes
  // record 0 and then the node's record. Both are read whole before anything
  // is written.
  template <class ChangeSystem, class ChangeNode>
  StepEnd update_system_and_node(ChangeSystem change_system, ChangeNode change_node) {
    StatsFile file;
    if (!open(file)) return StepEnd::skipped;
    const std::int64_t node = *req_.node;
    StatsRecord sys;
    StatsRecord rec;
    if (!read(file, 0, sys)) return StepEnd::stopped;
    // For node 0 the second record is left out throughout; otherwise record 0 would be read and
    // changed twice, and the second write would replace the first.
    if (node != 0 && !read(file, node, rec)) return StepEnd::stopped;
    change_system(sys);
    if (node != 0) change_node(rec, sys);
    // The two writes are separate: if the node's write fails, record 0 already holds the new
    // values.
    if (!write(file, 0, sys)) return StepEnd::stopped;
    if (node != 0 && !write(file, node, rec)) return StepEnd::stopped;
    return StepEnd::done;
  }

  bool open(StatsFile& file) {
    switch (file.open(path_, req_.node, env_.clock)) {
      case StatsOpenError::none:
        return true;
      case StatsOpenError::not_found:
        message("unable to locate filename specified by /FILE:" + req_.file);
        return false;
      case StatsOpenError::no_such_node:
        message("/NODE:" + req_.node_text +
                "  specifies a node number that is not in the NODETALY.DAT file");
        return false;
      case StatsOpenError::open_failed:
        message("unable to open filename specified by /FILE:" + req_.file);
        return false;
    }
    return false;
  }

  bool read(StatsFile& file, std::int64_t index, StatsRecord& r) {
    if (file.read(index, r) == StatsIoResult::ok) return true;
    message("unable to read filename specified by /FILE:" + req_.file);
    return false;
  }

  bool write(StatsFile& file, std::int64_t index, const StatsRecord& r) {
    if (file.write(index, r) == StatsIoResult::ok) return true;
    message("unable to write filename specified by /FILE:" + req_.file);
    return false;
  }

  void print(const std::string& line) { env_.out << line << '\n'; }
  // For failures only, since the flag set here turns the exit status to 1 even when later steps
  // succeed. Counter lines go through print.
  void message(const std::string& line) {
    print(line);
    message_printed_ = true;
  }

  NodetalyEnv& env_;
  const NodetalyRequest& req_;
  std::string path_;
  bool message_printed_ = false;
};

}  // namespace

int nodetaly_main(const std::vector<std::string>& args, NodetalyEnv& env) {
  const ParsedCommandLine parsed = parse_nodetaly_command_line(args);
  switch (parsed.status) {
    case ParseStatus::no_arguments:
      show_help(env);
      return kNodetalyOk;
    case ParseStatus::nothing_to_do:
      show_help(env);
      return kNodetalyUsage;
    case ParseStatus::amount_refused:
      env.out << parsed.refused_switch << parsed.refused_text
              << "  specifies an amount that does not fit in the NODETALY.DAT file\n"
              << std::flush;
      return kNodetalyFailed;
    case ParseStatus::ok:
      break;
  }
  const NodetalyRequest& req = parsed.request;
  Run run(env, req);
  auto finish = [&](StepEnd end) {
    env.out << std::flush;
    // The || is evaluated before the ?:, so either condition gives kNodetalyFailed.
    return end == StepEnd::stopped || run.message_printed() ? kNodetalyFailed : kNodetalyOk;
  };

  // A show returns here, so resets, counts and a log-off on the same command line are not carried
  // out.
  if (req.show != ShowKind::none) return finish(run.show(req.show));

  StepEnd end = StepEnd::done;
  if (req.reset_all) {
    end = run.reset_all_records();
  } else if (req.reset_one) {
    end = run.reset_record();
  }
  // A skipped reset still lets the counts run, so with a missing file each requested step prints
  // its own message. When the amounts are all 0 the file is not opened for them.
  if (end != StepEnd::stopped &&
      (req.messages != 0 || req.uploads != 0 || req.downloads != 0)) {
    // Overwrites the reset's result; a skip there still counts in finish through the message flag.
    end = run.add_counts();
  }
  // The parser fills name only when /CITY: was given too. An empty name means no log-off.
  if (end != StepEnd::stopped && !req.name.empty()) end = run.record_logoff();
  return finish(end);
}

void wait_for_terminal_key(int fd) {
  termios saved{};
  // Fails when fd is not a terminal; the read below then runs without any mode change.
  const bool raw = ::tcgetattr(fd, &saved) == 0;
  if (raw) {
    termios t = saved;
    // Without ICANON the read returns at the first byte and needs no Enter; without ECHO the key
    // is not shown. ISIG stays as it was, so an interrupt key keeps its effect.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // One byte minimum and no timer: the read blocks until a byte arrives.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
  }
  char c = 0;
  ssize_t n;
  do {
    // A signal that interrupts the read gives EINTR and the wait goes on; any other error ends it
    // like a key.
    n = ::read(fd, &c, 1);  // 0 = end of input, which ends the wait too
  } while (n < 0 && errno == EINTR);
  if (raw) {
    // A key that sends several bytes (an arrow, a function key) is one key.
    ::tcflush(fd, TCIFLUSH);
    ::tcsetattr(fd, TCSANOW, &saved);
  }
}

}  // namespace kestro
