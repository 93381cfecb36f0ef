#!/bin/sh
# zip.sh: extracts a realistic program package (about 3000 files, 200 MB, stored and deflated)
# with TZipRead, Info-ZIP unzip and bsdtar, first into an empty folder and then again over the
# unchanged result, and prints the time ratios TZipRead/bsdtar; then durably, TZipRead with
# ForceWriteFlush against bsdtar followed by sync. Then the peak heap of TZipRead for the
# same 3009 files at a quarter of their size and at full size, and the peak resident memory.
# Work files go to build-bench/. The ratios are of median times; the processor-time ratio
# beside the first extraction's wall-clock one shows what is the tools' own work when the
# machine is shared.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target lumetra_core -j 2 >/dev/null
g++ -std=c++20 -O2 -Isrc -I. bench/zip_extract.cpp build-bench/src/liblumetra_core.a -ldeflate \
  -o build-bench/zip_extract

work=build-bench/zip-work
mkdir -p "$work"
[ -f "$work/package.zip" ] || python3 bench/make_package.py "$work/package.zip" 1.0
[ -f "$work/small.zip" ] || python3 bench/make_package.py "$work/small.zip" 0.25
ls -l "$work/package.zip" "$work/small.zip"

lumetra="build-bench/zip_extract $work/package.zip $work/out"
unzip="unzip -o -q $work/package.zip -d $work/out"
bsdtar="bsdtar -xf $work/package.zip -C $work/out"
fresh="rm -rf $work/out && mkdir $work/out"

# First extraction: an empty folder before every run, and no dirty pages left by the run
# before, whose writeback would otherwise slow down whichever tool comes next. The runs come
# in rounds of one run of each tool, so that a burst of load on the shared machine hits all
# three alike; the ratio is that of the medians over all runs.
rounds=15
rm -f "$work"/first-*.json "$work"/again-*.json
round=1
while [ "$round" -le "$rounds" ]; do
  warmup=0
  [ "$round" -eq 1 ] && warmup=1
  hyperfine --style none --warmup "$warmup" --runs 1 --export-json "$work/first-$round.json" \
    --prepare "$fresh && sync" -n lumetra "$lumetra" -n unzip "$unzip" -n bsdtar "$bsdtar"
  round=$((round + 1))
done
# Durable extraction: every file on the disk when the command ends. TZipRead flushes the
# package once (FinishWrites); bsdtar has sync after it.
hyperfine --warmup 1 --runs 5 --export-json "$work/durable.json" --prepare "$fresh && sync" \
  -n lumetra "$lumetra --flush" -n bsdtar "$bsdtar && sync"
# Re-extraction: each tool over a folder it extracted itself, unchanged since, in rounds of one
# run of each as above.
rm -rf "$work"/again && mkdir -p "$work/again/lumetra" "$work/again/bsdtar" "$work/again/unzip"
lumetra_again="build-bench/zip_extract $work/package.zip $work/again/lumetra"
bsdtar_again="bsdtar -xf $work/package.zip -C $work/again/bsdtar"
unzip_again="unzip -o -q $work/package.zip -d $work/again/unzip"
$lumetra_again && $bsdtar_again && $unzip_again
round=1
while [ "$round" -le "$rounds" ]; do
  warmup=0
  [ "$round" -eq 1 ] && warmup=1
  hyperfine --style none --warmup "$warmup" --runs 1 --export-json "$work/again-$round.json" \
    --prepare sync -n lumetra "$lumetra_again" -n bsdtar "$bsdtar_again" -n unzip "$unzip_again"
  round=$((round + 1))
done
rm -rf "$work"/again

for size in small package; do
  rm -rf "$work/out" && mkdir "$work/out"
  rm -f "$work/heap-$size".*
  heaptrack -o "$work/heap-$size" build-bench/zip_extract "$work/$size.zip" "$work/out" >/dev/null
  peak=$(heaptrack_print "$work/heap-$size".* 2>/dev/null | sed -n 's/^peak heap memory consumption: //p')
  echo "peak heap $size.zip ($(stat -c %s "$work/$size.zip") bytes): $peak"
  # The archive is mapped: its pages count in the process's memory while they are held.
  rm -rf "$work/out" && mkdir "$work/out"
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' \
    build-bench/zip_extract "$work/$size.zip" "$work/out" --flush |
    sed "s/^/peak resident memory $size.zip, durable (MiB): /"
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def results(name):
    return json.load(open(f"{work}/{name}.json"))["results"]
# Wall-clock times of every run, and the processor time (user + system) of every round's run.
wall, cpu = {}, {}
for round in range(1, rounds + 1):
    for r in results(f"first-{round}"):
        wall.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
first = {command: statistics.median(times) for command, times in wall.items()}
first_cpu = {command: statistics.median(times) for command, times in cpu.items()}
again_times = {}
for round in range(1, rounds + 1):
    for r in results(f"again-{round}"):
        again_times.setdefault(r["command"], []).extend(r["times"])
again = {command: statistics.median(times) for command, times in again_times.items()}
durable = {r["command"]: r["median"] for r in results("durable")}
for what, m in (("first-extraction", first), ("first-extraction cpu (user+system)", first_cpu),
                ("re-extraction", again), ("durable extraction (bsdtar: then sync)", durable)):
    print(f"{what}, median: " + ", ".join(f"{k} {v:.3f} s" for k, v in m.items()))
print(f"ratio first-extraction {first['lumetra'] / first['bsdtar']:.3f}")
print(f"ratio first-extraction-cpu {first_cpu['lumetra'] / first_cpu['bsdtar']:.3f}")
print(f"ratio re-extraction {again['lumetra'] / again['bsdtar']:.3f}")
print(f"ratio durable-extraction {durable['lumetra'] / durable['bsdtar']:.3f}")
PY
