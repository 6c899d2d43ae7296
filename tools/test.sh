#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the README's test command.
# A passing run ends with "100% tests passed, 0 tests failed out of N".
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-deps.sh
tools/check-writable.sh tools/test.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
# One test also connects by name; without "localhost" it leaves that out.
if ! getent ahostsv4 localhost 2>/dev/null | grep -q '^127\.0\.0\.1 '; then
  echo "note: \"localhost\" does not name 127.0.0.1 here (no \"127.0.0.1 localhost\" in /etc/hosts);"
  echo "      the ip232 connect-by-name check is left out, the rest of its test runs"
fi
ctest --test-dir build --output-on-failure -j"$(nproc)"
