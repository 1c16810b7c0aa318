#!/usr/bin/env bash
# Installs what is missing, builds the two programs (no tests, benchmarks or fuzz replays), and
# starts the window. The build goes to ./build-run (or $RUN_BUILD_DIR), apart from the test
# build, so each keeps its own settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${RUN_BUILD_DIR:-build-run}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DVANTIX_TESTS=OFF -DVANTIX_BENCH=OFF -DVANTIX_FUZZ=OFF
cmake --build "$BUILD_DIR" --target brindlemoor-vantix vantix-convert
exec "./$BUILD_DIR/bin/brindlemoor-vantix"
