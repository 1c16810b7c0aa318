#!/usr/bin/env bash
# The tests and the command-line converter built with AddressSanitizer and
# UndefinedBehaviorSanitizer, run over both test suites and the whole e-mail corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
BUILD_DIR=$BUILD_DIR BUILD_TYPE=Debug bash scripts/build.sh -DVANTIX_SANITIZE=ON -DVANTIX_BENCH=OFF
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -E "${VANTIX_SANITIZE_EXCLUDE:-^$}"
corpus=${VANTIX_CORPUS:-../shared/corpus}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for folder in "$corpus"/*/; do
  name=$(basename "$folder")
  mkdir -p "$out/$name"
  # Exit 1 means some files were refused with a reason; a sanitizer finding aborts with another code.
  "$BUILD_DIR/bin/vantix-convert" -j 2 -o "$out/$name" "$folder"*.eml 2>"$out/$name.log" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    cat "$out/$name.log"
    echo "sanitizer run over $folder failed with status $status"
    exit 1
  fi
  status=0
done
echo "sanitizer run over the corpus: clean"
