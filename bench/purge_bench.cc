// KSTPURGE against an awk hash join making the same selection from the same
// files, whole processes both, at four sizes (users x VERIFY.FON lines):
// 5k x 50k, 50k x 500k, 200k x 2M and 1M x 5M, and 5k x 2M to show the time
// per line at a fixed user count. Half the names in VERIFY.FON belong to
// deleted users; each user has several entries in random order. For each
// size it prints the median wall time of a few rounds (the two interleaved)
// for both, their ratio,
// the time per line, both programs' peak resident size, kstpurge's bytes
// per user above its size on a one-user board, and whether both produced
// the same VERIFY.FON. Needs gawk (apt-get install gawk).
//
// kstpurge does more than the join: it copies, syncs and checks the backup,
// and syncs the new file before the rename; the join only writes its output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace kestro::bench;

namespace {

// The selection as an awk program: users' names (the first 25 bytes of each
// 400-byte record, trailing blanks removed) into an array in file order, then
// each name's first VERIFY.FON line, printed in user order with CR LF.
constexpr const char kJoin[] = R"AWK(
FNR == 1 { file++ }
file == 1 {
  n = length($0)
  for (i = 1; i + 399 <= n; i += 400) {
    name = substr($0, i, 25); sub(/[ \t\r\n\013\014]+$/, "", name)
    if (name != "" && !(name in slot)) { slot[name] = ++users; order[users] = name }
  }
  next
}
{
  line = $0; sub(/\r$/, "", line)
  name = substr(line, 14, 25); sub(/[ \t\r\n\013\014]+$/, "", name)
  if ((name in slot) && !(name in kept)) kept[name] = line
}
END { for (i = 1; i <= users; i++) if (order[i] in kept) printf "%s\r\n", kept[order[i]] }
)AWK";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

uint64_t next_random(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

struct Size {
  uint64_t users, lines;
};

// Writes USERS and VERIFY.ORG for a size in `dir` (in a child process, so
// that this one stays small).
void make_fixture(const ScratchDir& dir, Size size) {
  in_child([&] {
    uint64_t rng = 12345;
    std::string users;
    users.reserve(size.users * 400);
    std::vector<uint64_t> ids(size.users);
    for (uint64_t i = 0; i < size.users; ++i) ids[i] = i * 2;  // odd ids: deleted users
    for (uint64_t i = size.users; i > 1; --i) std::swap(ids[i - 1], ids[next_random(rng) % i]);
    for (uint64_t id : ids) append_user_record(users, user_name(id));
    write_file(dir.file("USERS"), users);
    users.clear();
    users.shrink_to_fit();
    std::string fon;
    fon.reserve(size.lines * 78);
    for (uint64_t n = 0; n < size.lines; ++n)
      append_fon_line(fon, n, user_name(next_random(rng) % (2 * size.users)));
    write_file(dir.file("VERIFY.ORG"), fon);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  // gawk by default (mawk slows down badly on the one long record that the
  // USERS file is to awk); another awk can be named as the second argument.
  const std::string awk = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "gawk";
  const std::string kstpurge = KSTPURGE_PATH;

  // kstpurge's own size: a board of one user and one line.
  long base_kb = 0;
  {
    ScratchDir dir("kestro-purgebench");
    make_fixture(dir, Size{1, 1});
    for (int r = 0; r < rounds; ++r) {
      std::filesystem::copy_file(dir.file("VERIFY.ORG"), dir.file("VERIFY.FON"),
                                 std::filesystem::copy_options::overwrite_existing);
      const Spawned k = spawn_timed({kstpurge, dir.file("USERS")}, dir.path(), "/dev/null");
      base_kb = std::max(base_kb, k.max_rss_kb);
    }
  }
  std::printf("awk: %s, medians of %d rounds interleaved; kstpurge on a one-user board: %ld KB\n", awk.c_str(),
              rounds, base_kb);
  std::printf("%-13s %9s %9s %6s %8s %8s %10s %10s %9s %s\n", "users x lines", "kstpurge", "awk",
              "ratio", "us/line", "us/line", "peak KB", "peak KB", "B/user", "same");
  std::printf("%-13s %9s %9s %6s %8s %8s %10s %10s %9s %s\n", "", "", "", "", "kstpurge", "awk",
              "kstpurge", "awk", "over base", "result");
  for (const Size size : {Size{5000, 50000}, Size{50000, 500000}, Size{200000, 2000000},
                          Size{1000000, 5000000}, Size{5000, 2000000}}) {
    // A third argument USERSxLINES runs that size alone.
    if (argc > 3 && std::to_string(size.users) + "x" + std::to_string(size.lines) != argv[3]) continue;
    ScratchDir dir("kestro-purgebench");
    make_fixture(dir, size);
    write_file(dir.file("join.awk"), kJoin);
    std::vector<double> kst_ms, awk_ms;
    long peak = 0, awk_peak = 0;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
      std::filesystem::copy_file(dir.file("VERIFY.ORG"), dir.file("VERIFY.FON"),
                                 std::filesystem::copy_options::overwrite_existing);
      const Spawned k = spawn_timed({kstpurge, dir.file("USERS")}, dir.path(), "/dev/null");
      if (k.exit_code != 0) std::fprintf(stderr, "kstpurge exit %d\n", k.exit_code);
      kst_ms.push_back(k.ms);
      peak = std::max(peak, k.max_rss_kb);
      const Spawned a = spawn_timed({"env", "LC_ALL=C", awk, "-f", dir.file("join.awk"),
                                     "RS=\001", dir.file("USERS"), "RS=\n", dir.file("VERIFY.ORG")},
                                    dir.path(), dir.file("AWK.OUT"));
      if (a.exit_code != 0) std::fprintf(stderr, "awk exit %d\n", a.exit_code);
      awk_ms.push_back(a.ms);
      awk_peak = std::max(awk_peak, a.max_rss_kb);
      same = same && in_child([&] {
        if (read_file_bytes(dir.file("VERIFY.FON")) != read_file_bytes(dir.file("AWK.OUT")))
          ::_exit(1);
      });
    }
    const double mid_kst = median(kst_ms), mid_awk = median(awk_ms);
    char label[64];
    std::snprintf(label, sizeof label, "%lluk x %lluk", static_cast<unsigned long long>(size.users / 1000),
                  static_cast<unsigned long long>(size.lines / 1000));
    std::printf("%-13s %7.0fms %7.0fms %6.2f %8.3f %8.3f %10ld %10ld %9.1f %s\n", label, mid_kst,
                mid_awk, mid_kst / mid_awk, mid_kst * 1e3 / static_cast<double>(size.lines),
                mid_awk * 1e3 / static_cast<double>(size.lines), peak, awk_peak,
                static_cast<double>(peak - base_kb) * 1024.0 / static_cast<double>(size.users),
                same ? "yes" : "NO");
    std::fflush(stdout);
  }
  return 0;
}
