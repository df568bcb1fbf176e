#!/usr/bin/env bash
# Builds the benchmarks (Release, build/bench) and runs every benchmark
# program, then prints their summary lines. Not part of the test run: the
# figures depend on the machine and its load, so nothing here passes or fails.
#
#   scripts/bench.sh           every benchmark, three runs per point (about 12 minutes)
#   scripts/bench.sh --quick   shorter runs, one per point (about 3 minutes)
#
# Run it on a quiet machine: the load average should be well below the number
# of cores (see `uptime`).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

quick=0
[ "${1:-}" = "--quick" ] && quick=1

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_BENCH=ON -DZQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j 2

results="$dir/results"
mkdir -p "$results"
echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

if ((quick)); then
  repeat=1; throughput=(--duration-ms 1000); latency=(--count 5000); query=(--count 10); idle=(--seconds 5)
  scaling=(--duration-ms 1000); micro=(--benchmark_min_time=0.1 --benchmark_color=false)
  fabric=(--duration-ms 1000 --count 5000); fabric_scale=(--duration-ms 1000)
else
  repeat=3; throughput=(--duration-ms 2000); latency=(--count 20000); query=(--count 40); idle=(--seconds 30)
  scaling=(--duration-ms 3000); micro=(--benchmark_color=false)
  fabric=(--duration-ms 2000 --count 20000); fabric_scale=(--duration-ms 3000)
fi

run() {
  local name=$1; shift
  local program
  program=$(find "$dir/bench" -type f -executable -name "$name" | head -1)
  if [ -z "$program" ]; then
    echo "== $name: not built, skipped"
    return
  fi
  echo "== $name"
  "$program" "$@" | tee "$results/$name.txt"
}

run zq_throughput_bench --repeat "$repeat" "${throughput[@]}"
run zq_latency_bench --repeat "$repeat" "${latency[@]}"
run zq_query_bench --repeat "$repeat" "${query[@]}"
run zq_idle_bench "${idle[@]}"
run zq_scaling_bench --repeat "$repeat" "${scaling[@]}"
run zq_link_micro_bench "${micro[@]}"
run zq_fabric_bench --repeat "$repeat" "${fabric[@]}"
run zq_fabric_scale_bench --repeat "$repeat" "${fabric_scale[@]}"
# Benchmarks of other parts that build here run too, with their defaults.
for program in $(find "$dir/bench" -type f -executable -name '*_bench' | sort); do
  case "$(basename "$program")" in
    zq_throughput_bench|zq_latency_bench|zq_query_bench|zq_idle_bench|zq_scaling_bench|zq_link_micro_bench|\
    zq_fabric_bench|zq_fabric_scale_bench) ;;
    *) run "$(basename "$program")" "${micro[@]}" ;;
  esac
done

echo
echo "== summary (load after the runs: $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$results"/*.txt | grep '^SUMMARY' || true
echo "Full output: $results/"
