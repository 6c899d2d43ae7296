#!/bin/sh
# KESTRO_UPGRADE_COMMAND for ENiGMA½: a caller the door has verified joins a
# group, through ENiGMA's own oputil.js; a menu rule such as
# acs: "!GM[verified]" then keeps him out of the door.
#
# The door runs it with four arguments: the user's record number (ENiGMA's
# user ID, DOOR32.SYS line 5), his name, the new security level and the
# expiration date; only the ID is used here.
#
#   ENIGMA_OPUTIL  the path of ENiGMA's oputil.js (required)
#   ENIGMA_GROUP   the group (default: verified)
#   ENIGMA_CONFIG  the directory of ENiGMA's config.hjson (oputil's --config), when
#                  it is not oputil's default
#
# The exit status is oputil's: 0 when the user is in the group.
set -eu
id=${1:?usage: enigma-upgrade.sh USER-ID [NAME LEVEL EXPIRATION]}
oputil=${ENIGMA_OPUTIL:?set ENIGMA_OPUTIL to the path of oputil.js}
group=${ENIGMA_GROUP:-verified}
case $id in
  *[!0-9]* | '') echo "enigma-upgrade.sh: not a user ID: $id" >&2; exit 2 ;;
esac
set -- user group "$id" "+$group"
if [ -n "${ENIGMA_CONFIG:-}" ]; then set -- --config "$ENIGMA_CONFIG" "$@"; fi
# oputil.js reads its configuration relative to its own directory.
cd "$(dirname "$oputil")"
exec "$oputil" "$@"
