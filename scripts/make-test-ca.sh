#!/bin/sh
# make-test-ca.sh FOLDER: a throwaway CA (ca.pem) and a server certificate it signed
# (server.pem, server.key) for 127.0.0.1, ::1 and localhost, valid for 30 days. For the
# stand-in update server only: never trust ca.pem beyond a test run or a demo.
set -eu
folder=${1:?usage: make-test-ca.sh FOLDER}
mkdir -p "$folder"
cd "$folder"

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Lumetra test CA" \
  -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr \
  2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" \
  "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 600 ca.key server.key
