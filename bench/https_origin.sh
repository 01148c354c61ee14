# Sourced by the benchmarks that install from a server: serves a content tree over HTTPS on
# 127.0.0.1 with nginx and a test CA made for the run.
#   serve_over_https DATA_DIR CONTENT_DIR [ACCESS_LOG]
# Sets `tls` (the folder holding ca.pem), `origin` (https://127.0.0.1:PORT) and `nginx_pid`, and
# stops nginx when the benchmark exits. With ACCESS_LOG, nginx logs each request's path, status
# and body bytes sent there; without, it logs nothing.
serve_over_https() {
  local data=$1 content=$2 log=${3:-}
  tls=$data/tls
  mkdir -p "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/ca.key" \
    -out "$tls/ca.pem" -days 2 -subj /CN=brimhold-bench-ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/server.key" \
    -out "$tls/server.csr" -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$tls/ext.cnf"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -out "$tls/server.pem" -days 2 -extfile "$tls/ext.cnf" 2>/dev/null

  local port prefix=$data/nginx user_line="" access="access_log off;"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$prefix/logs"
  [ "$(id -u)" = 0 ] && user_line="user root;"
  [ -n "$log" ] && access="log_format sent '\$uri \$status \$body_bytes_sent'; access_log $log sent;"
  cat >"$prefix/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events {}
http {
  $access
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $content;
  }
}
CONF
  nginx -p "$prefix" -c "$prefix/nginx.conf" &
  nginx_pid=$!
  trap 'kill $nginx_pid 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    curl -s --cacert "$tls/ca.pem" -o /dev/null "https://127.0.0.1:$port/downloads/launcher-feed.json" && break
    sleep 0.1
  done
  origin=https://127.0.0.1:$port
}
