#!/bin/sh
# fuzz.sh [SECONDS]: builds the ZIP reader's libFuzzer target with clang (AddressSanitizer and
# UBSan on) in build-fuzz/ and runs it for SECONDS (default 60) from the seed corpus in
# tests/files/fuzz_corpus. Exits non-zero on a finding; the input is left in build-fuzz/.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/install-deps.sh
mkdir -p build-fuzz/corpus
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Isrc -Itests \
  tests/files/zip_fuzz.cpp src/files/zip_read.cpp src/files/zip_decode.cpp \
  src/platform/mapped_file.cpp src/platform/pending_file.cpp src/platform/case_fold.cpp \
  src/common/text.cpp src/common/code_page.cpp src/common/error_text.cpp \
  -ldeflate -o build-fuzz/zip_fuzz

# New inputs go to build-fuzz/corpus; the seeds in the repository stay as they are.
# The workspace lives in memory: durable extraction flushes its file system, and a disk
# would pay for that on every input.
TMPDIR=/dev/shm build-fuzz/zip_fuzz -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -dict=tests/files/zip.dict -artifact_prefix=build-fuzz/ -print_final_stats=1 \
  build-fuzz/corpus tests/files/fuzz_corpus
