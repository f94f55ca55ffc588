# shellcheck shell=bash
# Certificates for tests, made with openssl: sourced, not run. EC P-256 keys, valid for 2 days.
#
#   tls_make_ca DIR NAME                        DIR/NAME.pem and DIR/NAME.key, a self-signed CA
#   tls_make_certificate DIR NAME CA SAN SERIAL  DIR/NAME.pem and DIR/NAME.key signed by DIR/CA,
#                                               SAN as openssl writes it ("IP:127.0.0.1",
#                                               "DNS:scraper.example"), SERIAL in hex; CA "self"
#                                               makes it self-signed
# Both print openssl's errors and return non-zero when openssl fails.

tls_make_ca() {
  local dir=$1 name=$2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=$name" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>"$dir/$name.openssl.log" ||
    { cat "$dir/$name.openssl.log" >&2; return 1; }
}

tls_make_certificate() {
  local dir=$1 name=$2 ca=$3 san=$4 serial=$5
  if [ "$ca" = self ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=$name" -addext "subjectAltName=$san" -set_serial "0x$serial" \
      -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>"$dir/$name.openssl.log" ||
      { cat "$dir/$name.openssl.log" >&2; return 1; }
    return 0
  fi
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$name" \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>"$dir/$name.openssl.log" &&
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$san" >"$dir/$name.ext" &&
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" \
      -set_serial "0x$serial" -days 2 -extfile "$dir/$name.ext" -out "$dir/$name.pem" \
      2>>"$dir/$name.openssl.log" ||
    { cat "$dir/$name.openssl.log" >&2; return 1; }
}

# A bcrypt hash of the password at cost 4 (fast for tests), from the system's crypt library.
tls_bcrypt_hash() {
  python3 -W ignore -c 'import crypt, sys
print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))' "$1"
}
