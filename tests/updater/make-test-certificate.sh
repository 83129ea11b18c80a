#!/usr/bin/env bash
# make-test-certificate.sh DIR: a self-signed certificate for 127.0.0.1 (cert.pem, key.pem) made
# in a fresh folder and moved to DIR in one step; an existing DIR is kept as it is.
set -euo pipefail
dir=$1
[[ -f $dir/cert.pem ]] && exit 0
mkdir -p "$(dirname "$dir")"
tmp=$(mktemp -d "$dir.XXXXXX")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
