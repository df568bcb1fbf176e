#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build with warnings as
# errors, then an AddressSanitizer + UndefinedBehaviorSanitizer build. Clang's
# thread-safety analysis checks the library and the tools (a build, no run). The
# tests that run threads against sockets (label "threads") also run under
# ThreadSanitizer. The fuzz targets run for ZQ_FUZZ_SECONDS each (default 60)
# with AddressSanitizer and UndefinedBehaviorSanitizer. Between the normal
# and the sanitizer builds, the Debian packages are built and checked with
# lintian and systemd-analyze.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
# Socket tests mostly wait; running more of them than there are cores is fine.
tests_at_once=$((jobs * 3))

build() {
  local name=$1; shift
  echo "== $name build"
  cmake -S . -B "build/$name" -G Ninja -DZQ_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
}

build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== normal tests"
ctest --test-dir build/normal -j "$tests_at_once" --output-on-failure --timeout 300

./scripts/check-packages.sh

# Locks and what they guard, checked at compile time; -O0, as nothing runs.
build thread-safety -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZQ_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-Wthread-safety

build sanitize -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined
echo "== sanitize tests"
ctest --test-dir build/sanitize -j "$tests_at_once" --output-on-failure --timeout 300

# The fuzz targets, for a bounded time each, with the same sanitizers.
echo "== fuzz"
./scripts/fuzz.sh "${ZQ_FUZZ_SECONDS:-60}"

build thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=thread
echo "== thread tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/thread -L threads -j "$tests_at_once" --output-on-failure --timeout 300
