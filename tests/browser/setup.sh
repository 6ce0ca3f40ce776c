#!/usr/bin/env bash
# Set-up of the web page suite: puppeteer-core at the lockfile's versions
# into BUILD_DIR/tests/browser, with no browser download and no install
# scripts run (the suite drives the system's chromium), and noVNC's core for
# the page (script/lib/web.sh), so that the suite downloads nothing.
#
# usage: tests/browser/setup.sh BUILD_DIR
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: tests/browser/setup.sh BUILD_DIR" >&2; exit 2; }
here=$(dirname -- "$(realpath -- "$0")")
target=$(realpath -m -- "$1")/tests/browser
mkdir -p -- "$target"
cp -- "$here/package.json" "$here/package-lock.json" "$target/"
if ! command -v npm >/dev/null; then
    echo "browser setup: no npm here (script/bootstrap test installs it): the web page suite will skip" >&2
    exit 0
fi
(cd "$target" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
say() { echo "browser setup: $*"; }
# shellcheck source=script/lib/web.sh
. "$here/../../script/lib/web.sh"
if ! web_novnc_dir >/dev/null; then
    say "fetching noVNC's core (Debian's novnc package, not installed)"
    web_fetch_novnc
fi
