# Sourced by tools/test-windows-release.sh: a throw-away code-signing setup,
# so that signing is tested without a real certificate or the network.
#   start_test_signing FOLDER  makes a root, a code-signing certificate
#       (valid for a year) in a PFX with its password in a private file, and
#       a timestamp authority signed by the root answering RFC 3161 requests
#       on 127.0.0.1; exports FWUPDATE_SIGN_PFX, FWUPDATE_SIGN_PASSWORD_FILE
#       and FWUPDATE_SIGN_TIMESTAMP_URL, and sets TEST_SIGN_ROOT.
#   stop_test_signing          ends the timestamp server.
#   verify_signature FILE [UNIX-TIME]
#       succeeds when FILE carries a valid signature chaining to the root,
#       checked at UNIX-TIME when given.

start_test_signing() {
  local dir="$1" subject
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
      -subj "/CN=FWUpdate test root" -addext "basicConstraints=critical,CA:true" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    for subject in signer tsa; do
      openssl req -newkey rsa:2048 -nodes -keyout "$subject.key" -out "$subject.csr" \
        -subj "/CN=FWUpdate test $subject" 2>/dev/null
    done
    printf 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
    printf 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
    # The signer's certificate expires long before the timestamp's: only a
    # timestamp keeps a signature valid after it.
    openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 \
      -extfile signer.ext -out signer.pem 2>/dev/null
    openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650 \
      -extfile tsa.ext -out tsa.pem 2>/dev/null
    (umask 077 && head -c 18 /dev/urandom | base64 >password)
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem \
      -passout file:password -out signer.pfx
    cat >tsa.cnf <<EOF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $PWD/tsa.serial
signer_cert = $PWD/tsa.pem
certs = $PWD/root.pem
signer_key = $PWD/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
    echo 01 >tsa.serial
  )
  # The timestamp server: each request through openssl ts, bounded in time
  # so that it never outlives a test run that went astray.
  cat >"$dir/tsa.py" <<'EOF'
import http.server, subprocess, sys, tempfile, os
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as work:
            request, reply = os.path.join(work, "q.tsq"), os.path.join(work, "r.tsr")
            with open(request, "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                                   "-queryfile", request, "-out", reply], capture_output=True)
            if done.returncode != 0:
                self.send_error(500)
                return
            body = open(reply, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "tsa.port"), "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
EOF
  rm -f "$dir/tsa.port"
  timeout 1200 python3 "$dir/tsa.py" "$dir" &
  TEST_SIGN_TSA_PID=$!
  for _ in $(seq 50); do [ ! -s "$dir/tsa.port" ] || break; sleep 0.1; done
  export FWUPDATE_SIGN_PFX="$dir/signer.pfx"
  export FWUPDATE_SIGN_PASSWORD_FILE="$dir/password"
  export FWUPDATE_SIGN_TIMESTAMP_URL="http://127.0.0.1:$(cat "$dir/tsa.port")/"
  TEST_SIGN_ROOT="$dir/root.pem"
}

stop_test_signing() {
  [ -z "${TEST_SIGN_TSA_PID:-}" ] || kill "$TEST_SIGN_TSA_PID" 2>/dev/null || true
  TEST_SIGN_TSA_PID=""
}

verify_signature() { # file [unix-time]
  local at=()
  [ $# -lt 2 ] || at=(-time "$2")
  osslsigncode verify -CAfile "$TEST_SIGN_ROOT" -TSA-CAfile "$TEST_SIGN_ROOT" "${at[@]}" \
    -in "$1" >/dev/null 2>&1
}
