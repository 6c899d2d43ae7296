#!/usr/bin/env bash
# Installs what is missing, builds Kestro, writes a fresh copy of the sample
# board and runs the door there as a local visit at this terminal.
#   tools/demo.sh            the board goes to ./demo-board (made anew each time)
#   KESTRO_DEMO_DIR=/tmp/b tools/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
tools/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kestro nodetaly kestro-sample-board
board=${KESTRO_DEMO_DIR:-$top/demo-board}
rm -rf "$board"
build/sample/kestro-sample-board "$board" sample build/stats/nodetaly
cd "$board"
set +e
"$top/build/door/kestro" PCBOARD.SYS USERS KESTRO.DAT "$@"
code=$?
echo "kestro ended with exit code $code; the board is in $board"
exit $code
