#!/usr/bin/env bash
# What bash offers for morvane-migrate command lines, from the completion file as it is
# installed: COMPLETION PROGRAM. Every option the program's --help lists is offered.
set -euo pipefail
source "$1"
# No completion is in progress here for compopt to change.
compopt() { :; }
program="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../support/completion_offers.sh" _morvane_migrate
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch export.txt plan.csv

# The options are the first column of the help's lines that start with one: "  -q,--quiet  ...".
listed="$("$program" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | LC_ALL=C sort -u |
  tr '\n' ' ')"
expect "morvane-migrate -" "${listed% }"
expect "morvane-migrate --dr" "--dry-run"
expect "morvane-migrate e" "export.txt"
expect "morvane-migrate --keep-going " "export.txt plan.csv"
expect "morvane-migrate --report r.jsonl " "export.txt plan.csv"
expect "morvane-migrate --plan p" "plan.csv"
expect "morvane-migrate --plan plan.csv " ""
expect "morvane-migrate export.txt " ""

report_offers
