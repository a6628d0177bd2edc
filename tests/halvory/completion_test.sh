#!/usr/bin/env bash
# What bash offers for halvory command lines, from the completion file as it is installed.
set -euo pipefail
source "$1"
source "$(dirname "${BASH_SOURCE[0]}")/../support/completion_offers.sh" _halvory

expect "halvory " "--help --version accounts connect export grant help items revoke"
expect "halvory ac" "accounts"
expect "halvory accounts " "--format --help add remove"
expect "halvory accounts add Room --r" "--resource"
expect "halvory items --format " "json jsonl table"
expect "halvory items --format js" "json jsonl"
expect "halvory export --" "--account --help --output --time-zone"
expect "halvory grant Room --" "--help --to"
expect "halvory revoke Room --" "--from --help"
expect "halvory help " "accounts connect export grant items revoke"
expect "halvory connect https://dav.example.org/ --" "--ca-file --connections --help --password-stdin --plain-http-host --request-timeout --sqlite --time-zone --user"
expect "halvory help accounts " "add remove"
expect "halvory grant Room --to " ""

report_offers
