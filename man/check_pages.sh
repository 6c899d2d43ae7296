#!/bin/sh
# Every manual page as it is installed (gzipped) holds its source's text,
# the version the only thing filled in.
#   check_pages.sh SOURCE_DIR BUILD_DIR VERSION PAGE...
set -u
src=$1 built=$2 version=$3
shift 3
status=0
for page in "$@"; do
  if ! gzip -dc "$built/$page.1.gz" | sed "s/kestro $version\"/kestro @PROJECT_VERSION@\"/" |
       cmp -s - "$src/$page.1"; then
    echo "$page.1.gz does not hold the text of $src/$page.1:"
    gzip -dc "$built/$page.1.gz" | diff "$src/$page.1" - | head -20
    status=1
  fi
done
exit $status
