#!/usr/bin/env bash
# Makes the test-only chain of tls_time_test.cpp: certificates valid only from 2039 to
# 2041, so that checking them needs a 64-bit time_t. The keys are thrown away; only the
# certificates are kept. Run from this folder: ./make.sh
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir -p db && : >db/index && echo 1000 >db/serial
cat >ca.cnf <<'CNF'
[ca]
default_ca = test
[test]
dir = .
database = db/index
serial = db/serial
new_certs_dir = .
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:store.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
sign() {  # sign NAME ISSUER EXTENSIONS DIGEST [extra ca options...]
    local name=$1 issuer=$2 ext=$3 md=$4
    shift 4
    openssl ca -batch -config ca.cnf -notext -startdate 20390101000000Z -enddate 20410101000000Z \
        -md "$md" -extensions "$ext" -in "$name.csr" -out "$name.pem" \
        "$@" $([ "$issuer" = "$name" ] && echo -selfsign -keyfile "$name.key" ||
                echo -cert "$issuer.pem" -keyfile "$issuer.key") 2>/dev/null
}
request() {  # request NAME "COMMON NAME" KEY-OPTIONS...
    local name=$1 cn=$2
    shift 2
    openssl genpkey "$@" -out "$name.key" 2>/dev/null
    openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$name.csr"
}

request root "kelpd test root (test only)" -algorithm RSA -pkeyopt rsa_keygen_bits:4096
sign root root root sha256
request intermediate "kelpd test intermediate (test only)" -algorithm EC -pkeyopt ec_paramgen_curve:P-384
sign intermediate root intermediate sha256
request leaf_ecdsa "store.test (test only)" -algorithm EC -pkeyopt ec_paramgen_curve:P-256
sign leaf_ecdsa intermediate leaf sha384
request leaf_pss "store.test (test only)" -algorithm RSA -pkeyopt rsa_keygen_bits:2048
sign leaf_pss root leaf sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32

cp root.pem intermediate.pem leaf_ecdsa.pem leaf_pss.pem "$OLDPWD"
