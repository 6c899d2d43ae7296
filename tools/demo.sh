#!/usr/bin/env bash
# Installs what is missing, builds Kestro, writes a fresh copy of the sample
# board and runs the door there as a local visit at this terminal.
#   tools/demo.sh            the board goes to ./demo-board (made anew each time)
#   KESTRO_DEMO_DIR=/tmp/b tools/demo.sh
#   KESTRO_DEMO_KEYS='\n\nN\nN\nQ\n\n' tools/demo.sh
#                            a scripted visit: the keys (printf escapes, \n is
#                            Enter) are typed for the caller, then the visit ends
# Other arguments go to kestro after its three files (DEBUG, for a trace).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
tools/setup-deps.sh
board=${KESTRO_DEMO_DIR:-$top/demo-board}
tools/check-writable.sh tools/demo.sh build "$board"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kestro nodetaly kestro-sample-board
rm -rf "$board"
build/sample/kestro-sample-board "$board" sample build/stats/nodetaly
cd "$board"
set +e
if [ -n "${KESTRO_DEMO_KEYS+set}" ]; then
  printf '%b' "$KESTRO_DEMO_KEYS" | "$top/build/door/kestro" PCBOARD.SYS USERS KESTRO.DAT "$@"
  code=${PIPESTATUS[1]}
else
  "$top/build/door/kestro" PCBOARD.SYS USERS KESTRO.DAT "$@"
  code=$?
fi
echo "kestro ended with exit code $code; the board is in $board"
exit $code
