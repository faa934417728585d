#!/usr/bin/env bash
# Makes the loopback directory's certificates: a test authority with a
# server certificate for IP 127.0.0.1, and a second authority with one of
# its own that no client trusts.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ext=$(mktemp)
trap 'rm -f "$ext" ./*.csr ./*.srl' EXIT
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >"$ext"
for who in test other; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 36500 \
    -keyout "$who-ca.key" -out "$who-ca.pem" -subj "/CN=Loopback $who authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$who-server.key" -out "$who-server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -in "$who-server.csr" -CA "$who-ca.pem" -CAkey "$who-ca.key" -CAcreateserial \
    -days 36500 -extfile "$ext" -out "$who-server.pem" 2>/dev/null
done
