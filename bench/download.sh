#!/bin/sh
# download.sh: fetches a 200 MB file from the stand-in update server over TLS 1.2 on loopback
# with Lumetra's Download (into memory, then saved) and its streamed DownloadToFile, and with
# the curl command; then Lumetra's peak memory for a 50 MB and a 200 MB file.
# The runs come in rounds of one run of each command, so that a burst of load on the shared
# machine hits all three alike; the figures are medians over all rounds, of the wall-clock
# time and of the processor time (user + system). Ends with
#   ratio download_stream <DownloadToFile time / curl time>
#   ratio download_stream_cpu <DownloadToFile processor time / curl processor time>
#   ratio download <Download time / curl time>
#   bench/download.sh [ROUNDS]   (default 12, at least 10)
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-12}
[ "$rounds" -ge 10 ] || { echo "at least 10 rounds, for medians of 10 runs" >&2; exit 64; }

scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j 2 --target update-server-standin lumetra-fetch >build-bench/build.log 2>&1 ||
  { cat build-bench/build.log >&2; exit 1; }

work=$(mktemp -d)
. scripts/sample-site.sh
cleanup() {
  site_stop "$work"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/publication/arquivos" "$work/config" "$work/out"
head -c 200M /dev/urandom >"$work/publication/arquivos/big.bin"
head -c 50M /dev/urandom >"$work/publication/arquivos/medium.bin"

site_standin "$work" build-bench/update-server-standin "$work/publication"
origin="$(cat "$work/origin")"
printf '[Sistema]\r\nServer=%s/api/V1/\r\nCABundle=%s\r\n' "$origin" "$work/tls/ca.pem" \
  >"$work/config/Quelmar.ini"

fetch="build-bench/lumetra-fetch --config $work/config"
url="$origin/api/V1/download?registro=7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43&filename=big.bin&"
round=1
while [ "$round" -le "$rounds" ]; do
  warmup=0
  [ "$round" -eq 1 ] && warmup=1
  hyperfine --style none --warmup "$warmup" --runs 1 --export-json "$work/round-$round.json" \
    -n download "$fetch big.bin $work/out/memory.bin" \
    -n download-stream "$fetch --stream big.bin $work/out/stream.bin" \
    -n curl "curl -sS --fail --tlsv1.2 --tls-max 1.2 --cacert $work/tls/ca.pem -o $work/out/curl.bin '$url'"
  round=$((round + 1))
done
cmp "$work/out/memory.bin" "$work/publication/arquivos/big.bin"
cmp "$work/out/stream.bin" "$work/publication/arquivos/big.bin"
cmp "$work/out/curl.bin" "$work/publication/arquivos/big.bin"

peak() {  # peak resident memory in MiB of one fetch
  $fetch $1 "$work/out/peak.bin" 2>&1 >/dev/null | awk '/^peak_rss_kib/ {printf "%.1f", $2 / 1024}'
}
for file in medium.bin big.bin; do
  size=$(($(wc -c <"$work/publication/arquivos/$file") / 1048576))
  echo "peak memory ${size} MB file: Download $(peak "$file") MiB, DownloadToFile $(peak "--stream $file") MiB"
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
wall, cpu = {}, {}
for round in range(1, rounds + 1):
    for r in json.load(open(f"{work}/round-{round}.json"))["results"]:
        wall.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
wall = {command: statistics.median(times) for command, times in wall.items()}
cpu = {command: statistics.median(times) for command, times in cpu.items()}
for name in ("download", "download-stream", "curl"):
    print(f"median of {rounds} runs, {name}: {wall[name]:.3f} s, processor {cpu[name]:.3f} s")
print(f"ratio download_stream {wall['download-stream'] / wall['curl']:.3f}")
print(f"ratio download_stream_cpu {cpu['download-stream'] / cpu['curl']:.3f}")
print(f"ratio download {wall['download'] / wall['curl']:.3f}")
PY
