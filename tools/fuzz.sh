#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ under clang with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while (30 s, or
# $FUZZ_SECONDS) on a copy of its seed corpus. Not part of the test suite.
#
#   tools/fuzz.sh                 every harness, one after the other
#   tools/fuzz.sh ip232 keys      only these
#   FUZZ_JOBS=4 tools/fuzz.sh     four harnesses at a time
#   FUZZ_BUILD_JOBS=6 ...         the build on at most six cores
#
# Anything found is left as crash-*/leak-*/timeout-* files in
# build-fuzz/findings/<harness>/, and the script exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-1}"

if ! command -v clang++ >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y clang
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRO_BUILD_FUZZ=ON \
  -DKESTRO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-$(nproc)}" >/dev/null

if [ "$#" -gt 0 ]; then
  names=("$@")
else
  names=()
  for d in fuzz/corpus/*/; do names+=("$(basename "$d")"); done
fi

run_one() {
  local name="$1"
  local work="build-fuzz/corpus/$name" found="build-fuzz/findings/$name"
  rm -rf "$found"
  mkdir -p "$work" "$found"
  cp -n "fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$found/" -print_final_stats=0 "$work" >"$found/log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$found/log" | tail -1)"
  else
    echo "$name: FOUND SOMETHING, see $found/"
    return 1
  fi
}

failed=0
running=0
for name in "${names[@]}"; do
  [ -x "build-fuzz/fuzz/${name}_fuzz" ] || { echo "no harness $name"; failed=1; continue; }
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
