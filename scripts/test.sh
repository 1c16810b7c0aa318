#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the ordinary build, then the same
# tests and the command-line converter over the whole e-mail corpus under AddressSanitizer and
# UndefinedBehaviorSanitizer. Between the two, the Debian package is built, installed, run and
# removed (as root only). VANTIX_SKIP_SANITIZE=1 skips the sanitizer pass.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2
bash scripts/package-test.sh
if [ "${VANTIX_SKIP_SANITIZE:-0}" != "1" ]; then
  bash scripts/sanitize.sh
fi
