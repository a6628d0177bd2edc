#!/bin/bash
# The stand-in's folders stand only on what lies below them: nothing of halvory/ outside the
# command includes the command's headers; the CalDAV store and the iCalendar mapping neither
# include nor link the SQLite store; the seam stands on nothing of the stand-in. Usage:
# layout_test.sh SOURCE_ROOT
set -u
root=${1:?usage: layout_test.sh SOURCE_ROOT}
cd "$root" || exit 2
status=0

# refuse WHAT FILE:LINE...: names each offending line.
refuse() {
  local what=$1
  shift
  local line
  for line in "$@"; do
    echo "$what: $line"
    status=1
  done
}

mapfile -t found < <(grep -rn --include='*.cpp' --include='*.h' '#include "halvory/cli/' halvory |
  grep -v '^halvory/cli/')
refuse "stands on the command" "${found[@]}"

mapfile -t found < <(grep -rn --include='*.cpp' --include='*.h' '#include "halvory/sqlite/' \
  halvory/caldav halvory/ical)
refuse "stands on the SQLite store" "${found[@]}"

mapfile -t found < <(grep -n 'halvory_store\|SQLite::' halvory/caldav/CMakeLists.txt \
  halvory/ical/CMakeLists.txt)
refuse "links the SQLite store" "${found[@]}"

mapfile -t found < <(grep -n '#include "halvory/' halvory/item_store.* halvory/date_text.* |
  grep -v '#include "halvory/\(item_store\|date_text\)\.h"')
refuse "the seam stands on a store" "${found[@]}"

exit "$status"
