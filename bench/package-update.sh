#!/bin/sh
# package-update.sh: a program package of about 3000 entries and 100 MB served by the stand-in
# update server over TLS at a limited rate (50 Mbit/s by default, a shop's link), installed over
# the version before it. Lumetra's program stage, which fetches only the entries that changed,
# against curl downloading the whole package plus bsdtar -xf extracting it, in one run: once for
# a new version in which 5 entries changed, once for a package in which nothing changed. Bytes
# are the body bytes the stand-in sent; times are medians. Ends with
#   ratio changed-package-bytes <bytes transferred / package size>
#   ratio changed-package-time <Lumetra time / curl + bsdtar time>
#   ratio unchanged-package-bytes <...>
#   ratio unchanged-package-time <...>
#   bench/package-update.sh [RUNS] [RATE_MBIT]   (default 3 runs of each, 50 Mbit/s)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-3}
rate_mbit=${2:-50}
work="$(pwd)/build-bench/package-update"
build=build-bench

scripts/install-deps.sh
mkdir -p "$work"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 --target update-server-standin lumetra-package-stage >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }

state="$work/state"
rm -rf "$state"
mkdir -p "$state"
cleanup() {
  [ -s "$state/standin.pid" ] && kill "$(cat "$state/standin.pid")" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ -f "$work/old.zip" ] || python3 bench/make_package.py "$work/old.zip" 0.85
[ -f "$work/new.zip" ] || python3 bench/change_package.py "$work/old.zip" "$work/new.zip" 5
size=$(wc -c <"$work/new.zip")
echo "package: $(unzip -Z1 "$work/new.zip" | wc -l) entries, $size bytes; link $rate_mbit Mbit/s"

publication="$state/publication"
mkdir -p "$publication/arquivos/versao/1.0.0.1" "$publication/arquivos/versao/1.0.0.2"
cp "$work/old.zip" "$publication/arquivos/versao/1.0.0.1/Quelmar.zip"
cp "$work/new.zip" "$publication/arquivos/versao/1.0.0.2/Quelmar.zip"
sh scripts/make-test-ca.sh "$state/tls" >/dev/null
"$build/update-server-standin" --root "$publication" --cert "$state/tls/server.pem" \
  --key "$state/tls/server.key" --port-file "$state/standin.port" \
  --rate $((rate_mbit * 1000000 / 8)) </dev/null >"$state/standin.log" 2>&1 &
echo $! >"$state/standin.pid"
tries=0
until [ -s "$state/standin.port" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { cat "$state/standin.log" >&2; exit 1; }
  sleep 0.1
done
origin="https://127.0.0.1:$(cat "$state/standin.port")"
export LUMETRA_DESKTOP_DIR="$state/desktop"
mkdir -p "$LUMETRA_DESKTOP_DIR"

# The installed version: extracted as the program stage leaves it, with the files' times.
old_folder="$state/old"
mkdir -p "$old_folder"
printf '[Sistema]\r\nServer=%s/api/V1/\r\nCABundle=%s\r\n' "$origin" "$state/tls/ca.pem" \
  >"$old_folder/Quelmar.ini"
"$build/lumetra-package-stage" 1.0.0.1 "$old_folder" 2>"$state/install.log" ||
  { cat "$state/install.log" >&2; exit 1; }
program="$state/program"
peer="$state/peer"
reset_program="rm -rf $program && cp -a $old_folder $program && sync"
lumetra="$build/lumetra-package-stage 1.0.0.2 $program"
download="$origin/api/V1/download?registro=7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43&filename=versao/1.0.0.2/Quelmar.zip&"
curl_bsdtar="curl -sS --fail --tlsv1.2 --tls-max 1.2 --cacert $state/tls/ca.pem -o $peer/Quelmar.zip '$download' && bsdtar -xf $peer/Quelmar.zip -C $peer"
mkdir -p "$peer"
cp -a "$old_folder/." "$peer/"

sent_since() {  # body bytes the stand-in sent from log line $1 on
  tail -n +"$1" "$state/standin.log" | sed -n 's/.* sent=\([0-9]*\)$/\1/p' | awk '{s += $1} END {print s + 0}'
}
lines() { wc -l <"$state/standin.log"; }

# Bytes of one run of each kind, then the times.
eval "$reset_program"
from=$(($(lines) + 1))
$lumetra 2>"$state/changed.log" || { cat "$state/changed.log" >&2; exit 1; }
changed_bytes=$(sent_since "$from")
from=$(($(lines) + 1))
$lumetra 2>"$state/unchanged.log" || { cat "$state/unchanged.log" >&2; exit 1; }
unchanged_bytes=$(sent_since "$from")
bsdtar -xOf "$work/new.zip" Quelmar.exe | cmp - "$program/Quelmar.exe" ||
  { echo "the installed program differs from the package" >&2; exit 1; }

hyperfine --style none --runs "$runs" --export-json "$work/times.json" \
  --prepare "$reset_program" --prepare true --prepare true \
  -n changed "$lumetra" -n unchanged "$lumetra" -n curl-bsdtar "$curl_bsdtar"

python3 - "$work/times.json" "$size" "$changed_bytes" "$unchanged_bytes" <<'PY'
import json, statistics, sys
times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
size, changed, unchanged = (int(v) for v in sys.argv[2:5])
for name, seconds in times.items():
    print(f"median, {name}: {seconds:.3f} s")
print(f"bytes: changed package {changed}, unchanged package {unchanged}, whole package {size}")
print(f"ratio changed-package-bytes {changed / size:.4f}")
print(f"ratio changed-package-time {times['changed'] / times['curl-bsdtar']:.4f}")
print(f"ratio unchanged-package-bytes {unchanged / size:.4f}")
print(f"ratio unchanged-package-time {times['unchanged'] / times['curl-bsdtar']:.4f}")
PY
