#!/bin/bash
# Runs a Linux test server for a Windows test under Wine, for as long as the test wants it:
#
#   unix_server_keeper.sh KEEPER_PORT OUTPUT_FILE STOP_SIGNAL PROGRAM [ARGUMENTS...]
#
# It connects to the test on 127.0.0.1:KEEPER_PORT and starts the program with its output in
# OUTPUT_FILE. When the test ends its side of that connection (to stop the server, or because
# the test process ended) the program gets STOP_SIGNAL, and SIGKILL after five seconds. The
# keeper leaves, closing the connection, once the program has ended.
set -u
port=$1 output=$2 stop_signal=$3
shift 3

exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
"$@" </dev/null >"$output" 2>&1 &
server=$!
cat <&3 >/dev/null &
reader=$!

wait -n "$server" "$reader"
if kill -0 "$server" 2>/dev/null; then
  kill "-$stop_signal" "$server" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
fi
kill "$reader" 2>/dev/null
exec 3>&-
