#!/bin/sh
# Every text that says what the release does names CalDAV, which it can convert into: the
# changelog's newest entry, the package user's README, the Debian package's description (as
# CPack was configured with it) and the AppStream description.
#   caldav_named_test.sh ROOT BUILD_DIR
set -u
root=$1
build=$2
status=0

# expect WHERE TEXT: TEXT names CalDAV.
expect() {
  if ! printf '%s\n' "$2" | grep -q 'CalDAV'; then
    echo "$1 does not name CalDAV" >&2
    status=1
  fi
}

expect "packaging/changelog's newest entry" \
  "$(sed -n '1,/^ -- /p' "$root/packaging/changelog")"
expect "packaging/README" "$(cat "$root/packaging/README")"
description=$(sed -n '/^set(CPACK_DEBIAN_PACKAGE_DESCRIPTION /,/")$/p' "$build/CPackConfig.cmake")
[ -n "$description" ] || { echo "CPackConfig.cmake has no Debian description" >&2; status=1; }
expect "the Debian description" "$description"
expect "the AppStream description" "$(sed -n '/<description>/,/<\/description>/p' \
  "$root/packaging/example.morvane.converter.metainfo.xml")"
exit "$status"
