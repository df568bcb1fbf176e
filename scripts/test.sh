#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build with warnings as
# errors, then an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
run() {
  local name=$1; shift
  echo "== $name build"
  cmake -S . -B "build/$name" -G Ninja -DZQ_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  echo "== $name tests"
  ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 300
}

run normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
run sanitize -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined
