#!/usr/bin/env bash
# Runs the whole-process benchmarks in one go and prints each result beside
# its baseline from the same run, with the machine they ran on: the door's
# screen over ip232 and a DOOR32 telnet socket against a plain socket copy,
# the door's VERIFY.FON searches against grep -c -F (also when a third of the
# names begin as the caller's), and KSTPURGE against a gawk hash join.
#
#   bench/run-benches.sh [BUILD_DIR] [ROUNDS]   (defaults build-bench and 5)
#
# BUILD_DIR is a tree configured with -DKESTRO_BUILD_BENCH=ON and built.
# The purge bench needs gawk. The load average is printed before and after:
# the machine's other work shows in every number.
set -euo pipefail
build=${1:-build-bench}
rounds=${2:-5}
for b in door_socket_bench verify_fon_bench purge_bench; do
  [[ -x $build/bench/$b ]] || { echo "run-benches: $build/bench/$b is not built" >&2; exit 1; }
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mnt=$(df -P "${TMPDIR:-/tmp}" | awk 'NR == 2 {print $6}')
fs=$(awk -v d="$mnt" '$2 == d {print $3 " mounted " $4}' /proc/mounts | tail -1)
echo "machine: nproc $(nproc), ${cpu:-unknown CPU}, $(uname -sr), ${TMPDIR:-/tmp} on ${fs:-?}"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$build/bench/door_socket_bench" 8 "$rounds"
echo
"$build/bench/verify_fon_bench" 1000000 "$rounds"
echo
"$build/bench/purge_bench" "$rounds" - 5000x50000
"$build/bench/purge_bench" "$rounds" - 1000000x5000000 | tail -1
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
