#!/usr/bin/env bash
# Checks the arrows between folders: which folder's code may include which.
# Each folder stands only on the floors below it; no program folder includes
# another, and the line and the terminal include neither each other nor any
# program. The fake modem and the sample board are the programs' test
# fixtures: only tests (*_test.cc, *test_support.h) include them.
# Usage: tools/check-layout.sh [TREE]; prints every include that breaks a
# rule and exits 1, or prints "layout: N includes checked, all allowed".
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [platform]=""
  [line]="platform"
  [terminal]="platform"
  [formats]="platform"
  [stats]="formats platform"
  [runtime]="formats line terminal platform"
  [door]="runtime formats line terminal platform"
  [setup]="formats terminal platform"
  [purge]="formats terminal platform"
  [display]="formats line terminal platform"
  [fake_modem]="line platform"
  [sample]="formats platform"
  [tools]="platform"
)
fixtures="fake_modem sample"
# tests/, bench/ and fuzz/ run the programs together and may include any folder.

bad=0
checked=0
while IFS= read -r file; do
  from=${file%%/*}
  [[ -v allowed[$from] ]] || continue
  is_test=0
  [[ $file == *_test.cc || $file == *test_support.h ]] && is_test=1
  while IFS= read -r to; do
    [[ $to == "$from" ]] && continue
    checked=$((checked + 1))
    ok=0
    for a in ${allowed[$from]}; do [[ $a == "$to" ]] && ok=1; done
    if [[ $ok == 0 && $is_test == 1 ]]; then
      for a in $fixtures; do [[ $a == "$to" && $from != line && $from != terminal ]] && ok=1; done
    fi
    if [[ $ok == 0 ]]; then
      echo "layout: $file includes $to/, which $from/ may not include"
      bad=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"/]+)\/.*/\1/p' "$file")
done < <(git ls-files '*.cc' '*.h' 2>/dev/null || find . -name '*.cc' -o -name '*.h' | sed 's|^\./||')

if [[ $bad == 1 ]]; then exit 1; fi
echo "layout: $checked includes checked, all allowed"
