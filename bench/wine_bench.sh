#!/usr/bin/env bash
# Wine's overhead, for information: a fresh install of a game of about 1 GiB from nginx over HTTPS
# on 127.0.0.1, then a verification of the installed files, by brimhold-cli of the Linux build and
# by brimhold-cli.exe of the Windows build under Wine, in the same run against the same server.
# (Both through the tests' cli_under_test, which reads the server and publisher key from a file.)
#   bench/wine_bench.sh LINUX_BUILD WINDOWS_BUILD DATA_DIR [MIB]
set -euo pipefail

linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
data=$3
mib=${4:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
publish=$linux/bin/brimhold-publish
for program in "$publish" "$linux/tests/cli_under_test" "$windows/tests/cli_under_test.exe" \
  nginx openssl wine winepath; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
rate() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / s / 1048576 }'; }

mkdir -p "$data/game/data"
echo "== machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Mostly data that does not compress, as a game's packed assets, and some text that does.
files=$((mib / 64))
for i in $(seq 1 $((files - 1))); do
  head -c $((64 << 20)) /dev/urandom >"$data/game/data/pack$i.dat"
done
head -c $((48 << 20)) /dev/urandom | base64 >"$data/game/data/text.txt"
printf '#!/bin/sh\necho Brimhold\n' >"$data/game/Brimhold.exe"
chmod +x "$data/game/Brimhold.exe"
bytes=$(du -sb "$data/game" | cut -f1)
echo "== game: $bytes bytes in $(find "$data/game" -type f | wc -l) files"

"$publish" keygen --out "$data/keys" >/dev/null
"$publish" release --key "$data/keys/publisher.key" --version 1.0.0 --sequence 1 \
  --game-dir "$data/game" --out "$data/content" >/dev/null

tls=$data/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brimhold bench CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
  -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$data/nginx/temp"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$data/nginx/nginx.conf" <<EOF
$user_line
daemon on;
pid $data/nginx/nginx.pid;
error_log $data/nginx/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $data/nginx/temp;
  proxy_temp_path $data/nginx/temp;
  fastcgi_temp_path $data/nginx/temp;
  uwsgi_temp_path $data/nginx/temp;
  scgi_temp_path $data/nginx/temp;
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls/server.crt;
    ssl_certificate_key $tls/server.key;
    root $data/content;
  }
}
EOF
nginx -c "$data/nginx/nginx.conf" -p "$data/nginx" -e "$data/nginx/error.log"
trap 'kill "$(cat "$data/nginx/nginx.pid")" 2>/dev/null || true' EXIT

key=$(tr -d '\r\n' <"$data/keys/publisher.pub")
settings() {
  printf '{"release_feed_url": "https://127.0.0.1:%s/downloads/launcher-feed.json",\n' "$port"
  printf ' "publisher_key_hex": "%s", "ca_bundle": "%s"}\n' "$key" "$1"
}
settings "$tls/ca.pem" >"$data/linux-settings.json"
export WINEPREFIX=$windows/wine
settings "$(winepath -w "$tls/ca.pem" 2>/dev/null | sed 's/\\/\\\\/g')" >"$data/windows-settings.json"

# One command of each program; prints its seconds.
run_linux() {
  local start end
  start=$(now)
  HOME=$data/linux-home XDG_CONFIG_HOME=$data/linux-home/.config \
    XDG_DATA_HOME=$data/linux-home/.local/share BRIMHOLD_TEST_SETTINGS=$data/linux-settings.json \
    "$linux/tests/cli_under_test" --dir "$data/linux-game" "$@" >>"$data/linux.log" 2>&1
  end=$(now)
  elapsed "$start" "$end"
}
# The Windows game folder lies on the prefix's drive C:, and the program is run from the build
# as drive B: (scripts/wine-run), as the Windows tests do.
windows_game=$WINEPREFIX/drive_c/brimhold-wine-bench
run_windows() {
  local start end
  start=$(now)
  BRIMHOLD_TEST_SETTINGS=$(winepath -w "$data/windows-settings.json" 2>/dev/null) \
    BRIMHOLD_TEST_LAUNCHER='B:\bin\brimhold-cli.exe' \
    "$root/scripts/wine-run" "$windows/tests/cli_under_test.exe" --dir 'C:\brimhold-wine-bench' \
    "$@" >>"$data/windows.log" 2>&1
  end=$(now)
  elapsed "$start" "$end"
}
trap 'kill "$(cat "$data/nginx/nginx.pid")" 2>/dev/null || true; rm -rf "$windows_game"' EXIT
rm -rf "$windows_game"
# A warm Wine server, so that its start-up is not counted.
"$root/scripts/wine-run" cmd /c exit >/dev/null 2>&1 || true

linux_install=$(run_linux install)
windows_install=$(run_windows install)
linux_verify=$(run_linux verify)
windows_verify=$(run_windows verify)
grep -q "1.0.0" "$data/linux.log" || { echo "Linux install failed:" >&2; cat "$data/linux.log" >&2; exit 1; }
grep -q "1.0.0" "$data/windows.log" || { echo "Windows install failed:" >&2; cat "$data/windows.log" >&2; exit 1; }

echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %10s %10s\n' "" "Linux" "Wine"
printf '%-28s %9ss %9ss\n' "fresh install (1.0.0)" "$linux_install" "$windows_install"
printf '%-28s %9ss %9ss\n' "verify" "$linux_verify" "$windows_verify"
printf '%-28s %7s MiB/s %5s MiB/s\n' "verify throughput" "$(rate "$bytes" "$linux_verify")" \
  "$(rate "$bytes" "$windows_verify")"
echo "wine install ratio=$(awk -v a="$linux_install" -v b="$windows_install" 'BEGIN { printf "%.2f", a / b }')"
