#!/usr/bin/env bash
# make-test-certificate.sh DIR: a self-signed certificate for 127.0.0.1 (cert.pem, key.pem) made
# in a fresh folder and moved to DIR in one step. A DIR whose certificate is valid for another day
# is kept as it is; an older one is moved aside first.
set -euo pipefail
dir=$1
if [[ -f $dir/cert.pem ]]; then
  openssl x509 -checkend 86400 -noout -in "$dir/cert.pem" >/dev/null && exit 0
  mv -T "$dir" "$dir.expired.$$" 2>/dev/null && rm -rf "$dir.expired.$$"
fi
mkdir -p "$(dirname "$dir")"
tmp=$(mktemp -d "$dir.XXXXXX")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 365 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
