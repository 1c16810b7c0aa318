#!/usr/bin/env bash
# Builds one libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer and runs
# it in a single process, seeded from the e-mail corpus and every earlier finding.
#
#   scripts/fuzz.sh TARGET [SECONDS]        fuzz (TARGET: eml_reader, eml_to_msg or mbox_reader; default 1800 s)
#   scripts/fuzz.sh TARGET minimize FILE    shrink a crashing input to a regression candidate
#
# Work files go to $FUZZ_WORK (default /tmp/fuzzwork): the growing corpus in <target>/, findings
# in artifacts/<target>/, the log in <target>.log. A finding is kept, minimised, as
# fuzz/regressions/<target>/<name>; the replay_<target> test runs those under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS | minimize FILE]}
BUILD_DIR=${BUILD_DIR:-build-fuzz}
WORK=${FUZZ_WORK:-/tmp/fuzzwork}
corpus=${VANTIX_CORPUS:-../shared/corpus}

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTIX_FUZZ=ON -DVANTIX_TESTS=OFF -DVANTIX_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build "$BUILD_DIR" --target "fuzz_$target" -j "${FUZZ_BUILD_JOBS:-2}"
binary=$BUILD_DIR/fuzz/fuzz_$target

# Limits: a run over 20 s per input counts as a hang, over 4 GB as unbounded memory.
common=(-rss_limit_mb=4096 -timeout=20 -max_len=1048576)

if [ "${2:-}" = "minimize" ]; then
  input=${3:?usage: scripts/fuzz.sh TARGET minimize FILE}
  exec "$binary" "${common[@]}" -minimize_crash=1 -runs=20000 \
    -exact_artifact_path="$input.min" "$input"
fi

seconds=${2:-1800}
mkdir -p "$WORK/$target" "$WORK/artifacts/$target"
seeds=()
for folder in "$corpus"/*/ fuzz/regressions/"$target"; do
  [ -d "$folder" ] && seeds+=("$folder")
done
# New inputs go to the first folder; the others are only read.
status=0
"$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -dict=fuzz/eml.dict -artifact_prefix="$WORK/artifacts/$target/" \
  "$WORK/$target" "${seeds[@]}" 2>&1 | grep -v -e '^(process:' -e '^$' | tee "$WORK/$target.log" | tail -n 15 || status=$?
echo "findings (crash-*, timeout-*, leak-*, oom-*, slow-unit-*) in $WORK/artifacts/$target:"
ls "$WORK/artifacts/$target"
exit "$status"
