#!/usr/bin/env bash
# The demo: a local proxy, two listening modules, and a few module hosts that
# talk to them through the library, told as a short story. Builds what it
# needs first (Release, only zq-proxy and zqctl). Stops everything it started,
# also on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
bold=""
plain=""
if [ -t 1 ]; then
  bold=$(printf '\033[1m')
  plain=$(printf '\033[0m')
fi

step() { printf '\n%s%s%s\n' "$bold" "$*" "$plain"; }
note() { printf '   %s\n' "$@"; }

./scripts/install-deps.sh

step "Building zq-proxy and zqctl (Release, in $build; the first build takes a few minutes)"
mkdir -p "$build"
# Quiet unless it fails; then the whole build output tells why.
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target zq-proxy zqctl; } >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log"
  echo "demo: the build failed (output above, also in $build/demo-build.log)" >&2
  exit 1
fi
proxy_bin=$build/tools/zq-proxy/zq-proxy
zqctl_bin=$build/tools/zqctl/zqctl

work=$(mktemp -d "${TMPDIR:-/tmp}/zq-demo-XXXXXX")
pids=()
cleanup() {
  trap - EXIT INT TERM
  # Listeners first, so they leave the proxy cleanly, then the proxy.
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "Interrupted: stopping what the demo started."; cleanup; exit 130' INT TERM

# Waits up to 10 s for a file to hold a line matching a pattern.
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 100); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: gave up waiting for '$pattern' in $file" >&2
  return 1
}

# What a listener printed since the last call, indented.
declare -A shown=()
show_new() {
  local file=$1 from=$((${shown[$1]:-0} + 1))
  tail -c "+$from" "$file" | sed 's/^/   | /'
  shown[$1]=$(stat -c %s "$file")
}

# zqctl against our proxy; the command line is shown first.
zqctl() {
  local shown_args="" a
  for a in "$@"; do
    [[ $a == *" "* ]] && a="\"$a\""
    shown_args+=" $a"
  done
  printf '   $ zqctl%s\n' "$shown_args"
  "$zqctl_bin" --port "$port" "$@" | sed 's/^/   /'
}

step "Starting the local proxy"
"$proxy_bin" --port 0 --port-file "$work/port" 2>"$work/proxy.log" &
pids+=($!)
wait_for "$work/port" '[0-9]'
port=$(cat "$work/port")
note "zq-proxy listens on 127.0.0.1:$port. Every module of this host talks to the others through it." \
     "(Each zqctl below is given --port $port; a real host finds the port in its settings.)"

step "Starting two modules that print what reaches them"
"$zqctl_bin" --port "$port" --module 23 listen >"$work/module23.out" 2>"$work/module23.err" &
pids+=($!)
"$zqctl_bin" --port "$port" --module 8 listen >"$work/module8.out" 2>"$work/module8.err" &
pids+=($!)
note "zqctl --module 23 listen    (a module of the product)" \
     "zqctl --module 8 listen     (the real-watch receiver)"
# Ready once their libraries answer a status query from module 17.
for module in 23 8; do
  for _ in $(seq 50); do
    if out=$("$zqctl_bin" --port "$port" --module 17 --timeout 1000 status "$module") &&
       [[ $out != *"status 3"* ]]; then
      break
    fi
    sleep 0.2
  done
done
note "Both are registered with the proxy."

step "1. Module 17 asks module 23 for its status"
note "A status request from module 17 or 18 never reaches the host: module 23's library answers it" \
     "by itself, with the level of its latest log line (0: all well)."
zqctl --module 17 status 23

step "2. Module 17 sends module 23 a command of its own"
zqctl --module 17 send 23 0x1234 --text "hello, module 23"
wait_for "$work/module23.out" 'hello, module 23'
note "Module 23's listener printed:"
show_new "$work/module23.out"

step "3. Module 7 reports two watched values"
note "The library writes the records as one XML document and sends it to module 8."
zqctl --module 7 report 7 1=100:2:0 5=42:1:1
wait_for "$work/module8.out" '</RealWatchUnit>'
note "Module 8's listener printed:"
show_new "$work/module8.out"

step "4. Any module can ask the proxy about itself"
zqctl proxy-client
note "The link record's fields are the proxy's own (docs/records.md); the library only carries" \
     "them. Among them, the registered modules: 8, 23, and the id zqctl took for itself."
zqctl modules

step "5. Module 17 asks for module 99, which nobody runs"
note "The proxy reports the request undeliverable; the library hands out status 3."
zqctl --module 17 status 99

step "Stopping the listeners and the proxy"
cleanup
note "Done. More: zqctl --help, docs/README.md."
