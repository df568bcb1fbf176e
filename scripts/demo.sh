#!/usr/bin/env bash
# The main job: builds the library and runs a module host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)" --target zq-demo-host >/dev/null
./build/normal/tools/demo-host/zq-demo-host
