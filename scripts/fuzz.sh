#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang and runs each one for a
# while. Usage: scripts/fuzz.sh [seconds per target, default 60]
#
# Target fuzz/<x>/ is the executable its CMakeLists.txt builds into
# build/fuzz/fuzz/<x>/. Seeds come from fuzz/corpus/<x>/ when present (they
# are only read; new inputs go to build/fuzz/corpus/<x>/), a dictionary from
# fuzz/<x>/*.dict when present. Findings are written to fuzz/artifacts/<x>/.
# Exits non-zero on the first crash, leak, time-out or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi

build=build/fuzz
jobs=$(nproc)
((jobs > 2)) && jobs=2

echo "== configure $build"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQ_BUILD_FUZZ=ON -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_TOOLS=OFF \
  -DZQ_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
# Only the fuzz executables and what they link: the rest of the tree (the
# shared library, say) need not build under these flags.
mapfile -t executables < <(ninja -C "$build" -t targets all |
  sed -n 's|^\(fuzz/[^/:]*/[^/:]*\): CXX_EXECUTABLE_LINKER.*|\1|p' | sort)
if ((${#executables[@]} == 0)); then
  echo "no fuzz targets found" >&2
  exit 1
fi
echo "== build ${executables[*]}"
ninja -C "$build" -j "$jobs" "${executables[@]}"

for target in "${executables[@]}"; do
  exe="$build/$target"
  name=$(basename "$(dirname "$target")")
  dir="fuzz/$name/"
  corpus="$build/corpus/$name"
  artifacts="fuzz/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts")
  for dict in "$dir"*.dict; do
    [ -f "$dict" ] && args+=(-dict="$dict")
  done
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  echo "== fuzz $name ($(basename "$exe")) for ${seconds}s"
  if ! "$exe" "${args[@]}" "$corpus" "${seeds[@]}"; then
    echo "!! $name: finding written to $artifacts" >&2
    exit 1
  fi
done
echo "== all ${#executables[@]} fuzz targets ran clean"
