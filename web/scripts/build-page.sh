#!/usr/bin/env bash
# Builds the page and copies its output to a folder of the calling build tree.
#
#   build-page.sh <output folder>
#
# Several build trees may share this web/ folder, so the install, the build and the copy run under
# one lock per web/ folder.
set -euo pipefail
web="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
lock="${TMPDIR:-/tmp}/trelmora-page-build-$(id -u)-$(printf '%s' "$web" | md5sum | cut -c1-12).lock"

exec 9>"$lock"
flock 9
cd "$web"
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund
fi
npm run --silent build >/dev/null
rm -rf "$out.tmp"
mkdir -p "$(dirname "$out")"
cp -R build "$out.tmp"
rm -rf "$out"
mv "$out.tmp" "$out"
