#!/bin/sh
# The texts that carry the version as they are, for the tools that read them (the Debian
# changelog's newest entry, the AppStream metadata's newest release) and for the reader (the
# README's package names and version resource), against the project's version.
#   version_test.sh VERSION ROOT
set -u
version="$1"
root="$2"
status=0

# expect WHERE FOUND: FOUND must be the project's version.
expect() {
  if [ "$2" != "$version" ]; then
    echo "$1 says ${2:-nothing}, the project is $version" >&2
    status=1
  fi
}

expect "packaging/changelog" \
  "$(sed -n '1s/^morvane-converter (\([^)]*\)).*/\1/p' "$root/packaging/changelog")"
expect "packaging/example.morvane.converter.metainfo.xml" \
  "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
    "$root/packaging/example.morvane.converter.metainfo.xml" | head -n 1)"

readme="$(grep -oE 'morvane-converter[_-][0-9][0-9.]*[_-]|version resource \([0-9][0-9.]*,' \
  "$root/README.md")"
[ -n "$readme" ] || { echo "README.md names no version" >&2; status=1; }
for found in $(printf '%s\n' "$readme" | sed -E 's/.*[_( -]([0-9][0-9.]*)[_,-]$/\1/'); do
  expect "README.md" "$found"
done
exit "$status"
