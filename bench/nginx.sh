# Sourced by the benchmark scripts: nginx on a free 127.0.0.1 port with a private configuration
# that serves one folder (the shape of tests/testsupport/NginxServer.cpp).
#   start_nginx <root folder> [certificate key]
#                               sets NGINX_PORT (plain HTTP) and, with a certificate and key,
#                               NGINX_TLS_PORT (TLS with HTTP/2); fails when nginx does not come up
#   stop_nginx                  stops it and removes its folder
#   make_certificates <folder>  a private CA (<folder>/ca.pem) and a certificate it signed for
#                               127.0.0.1 (<folder>/server.pem, <folder>/server.key)

NGINX_PID=""
NGINX_PREFIX=""
NGINX_PORT=""
NGINX_TLS_PORT=""

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_nginx() {
    local root="$1" certificate="${2:-}" key="${3:-}" nginx attempt tries types
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    [ -x "$nginx" ] || { echo "nginx is not installed (scripts/setup.sh installs it)" >&2; return 1; }
    NGINX_PREFIX=$(mktemp -d /tmp/tarnwick-bench-nginx-XXXXXX)
    mkdir -p "$NGINX_PREFIX/logs"
    for attempt in 1 2 3 4 5; do
        NGINX_PORT=$(free_port)
        NGINX_TLS_PORT=""
        if [ -n "$certificate" ]; then NGINX_TLS_PORT=$(free_port); fi
        {
            echo "daemon off; master_process off; worker_processes 1;"
            if [ "$(id -u)" -eq 0 ]; then echo "user root;"; fi
            echo "error_log $NGINX_PREFIX/logs/error.log; pid $NGINX_PREFIX/nginx.pid;"
            echo "events { worker_connections 1024; }"
            # The types a real server names (text/css, image/png, ...), where the system has the table.
            if [ -f /etc/nginx/mime.types ]; then types="include /etc/nginx/mime.types;"; else types=""; fi
            # NGINX_BYTES_LOG: a file that gets each answer's bytes on the wire, headers included.
            if [ -n "${NGINX_BYTES_LOG:-}" ]; then
                echo "http { $types log_format bytes '\$bytes_sent'; access_log $NGINX_BYTES_LOG bytes;"
            else
                echo "http { $types access_log off;"
            fi
            echo "  sendfile on; client_body_temp_path $NGINX_PREFIX/body;"
            echo "  proxy_temp_path $NGINX_PREFIX/proxy; fastcgi_temp_path $NGINX_PREFIX/fastcgi;"
            echo "  uwsgi_temp_path $NGINX_PREFIX/uwsgi; scgi_temp_path $NGINX_PREFIX/scgi;"
            echo "  server { listen 127.0.0.1:$NGINX_PORT; root $root; }"
            if [ -n "$NGINX_TLS_PORT" ]; then
                echo "  server { listen 127.0.0.1:$NGINX_TLS_PORT ssl http2; root $root;"
                echo "    ssl_certificate $certificate; ssl_certificate_key $key; }"
            fi
            echo "}"
        } >"$NGINX_PREFIX/nginx.conf"
        "$nginx" -c "$NGINX_PREFIX/nginx.conf" -p "$NGINX_PREFIX/" &
        NGINX_PID=$!
        # Up to five seconds for the port to open.
        for tries in $(seq 100); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null \
                && { [ -z "$NGINX_TLS_PORT" ] || (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_TLS_PORT") 2>/dev/null; }; then
                return 0
            fi
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    done
    echo "nginx did not start: $(tail -3 "$NGINX_PREFIX/logs/error.log" 2>/dev/null)" >&2
    return 1
}

stop_nginx() {
    # Failures are ignored: this runs in the exit trap of scripts under "set -e", where nginx may
    # be gone already and a failed step would skip the clean-up after it.
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    fi
    if [ -n "$NGINX_PREFIX" ]; then rm -rf "$NGINX_PREFIX"; NGINX_PREFIX=""; fi
}

make_certificates() {
    local folder="$1"
    command -v openssl >/dev/null || { echo "openssl is not installed (scripts/setup.sh installs it)" >&2; return 1; }
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$folder/ca.key" \
        -out "$folder/ca.pem" -days 2 -subj "/CN=Tarnwick Bench CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$folder/server.key" \
        -out "$folder/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$folder/server.ext"
    openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" -CAcreateserial \
        -out "$folder/server.pem" -days 2 -extfile "$folder/server.ext" 2>/dev/null
}
