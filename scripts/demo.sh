#!/usr/bin/env bash
# The demo: a local proxy, two listening modules, and a few module hosts that
# talk to them through the library, told as a short story; then, when NATS is
# there, a second act with two hosts and a control device on one nats-server,
# and a third with the services: a configuration change on host A reaching a
# module on host B, and watched values on zq-watchd's page.
# Builds what it needs first (Release, only the programs).
# Stops everything it started, also on Ctrl-C.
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

step "Building zq-proxy, zqctl, zq-device and the services (Release, in $build; the first build takes a few minutes)"
mkdir -p "$build"
# Quiet unless it fails; then the whole build output tells why.
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target zq-proxy zqctl zq-device zq-configd zq-watchd; } >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log"
  echo "demo: the build failed (output above, also in $build/demo-build.log)" >&2
  exit 1
fi
proxy_bin=$build/tools/zq-proxy/zq-proxy
zqctl_bin=$build/tools/zqctl/zqctl
device_bin=$build/tools/zq-device/zq-device
configd_bin=$build/tools/zq-configd/zq-configd
watchd_bin=$build/tools/zq-watchd/zq-watchd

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

# zqctl against our proxy (or the one $on_port names); the command line is
# shown first.
zqctl() {
  local shown_args="" a
  for a in "$@"; do
    [[ $a == *" "* ]] && a="\"$a\""
    shown_args+=" $a"
  done
  printf '   $ zqctl%s\n' "$shown_args"
  "$zqctl_bin" --port "${on_port:-$port}" "$@" | sed 's/^/   /'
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

nats_bin=$(command -v nats-server || { [ -x /usr/sbin/nats-server ] && echo /usr/sbin/nats-server; } || true)
if [ -z "$nats_bin" ]; then
  step "Stopping the listeners and the proxy"
  cleanup
  note "Done. (With nats-server installed, a second act links two hosts.) More: zqctl --help, docs/README.md."
  exit 0
fi

step "Act two: two hosts and a control device, linked through NATS"
# -p -1: a free port, which the server names in its log.
# -js: JetStream, where the configuration service of act three keeps versions.
"$nats_bin" -a 127.0.0.1 -p -1 -js -sd "$work/jetstream" >"$work/nats.log" 2>&1 &
pids+=($!)
wait_for "$work/nats.log" 'Listening for client connections on'
nats_port=$(sed -n 's/.*Listening for client connections on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/nats.log" | head -1)
fabric=nats://127.0.0.1:$nats_port
"$proxy_bin" --port 0 --port-file "$work/port-a" --address 10.0.0.1 --fabric "$fabric" --instance host-a \
  2>"$work/proxy-a.log" &
pids+=($!)
"$proxy_bin" --port 0 --port-file "$work/port-b" --address 10.0.0.2 --fabric "$fabric" --instance host-b \
  2>"$work/proxy-b.log" &
pids+=($!)
"$device_bin" --address 0.0.0.7 --fabric "$fabric" --echo >"$work/device.out" 2>"$work/device.err" &
pids+=($!)
wait_for "$work/port-a" '[0-9]'
wait_for "$work/port-b" '[0-9]'
port_a=$(cat "$work/port-a")
port_b=$(cat "$work/port-b")
note "nats-server on 127.0.0.1:$nats_port: the fabric (any NATS cluster will do)." \
     "host A: zq-proxy --address 10.0.0.1 --fabric $fabric   (127.0.0.1:$port_a)" \
     "host B: zq-proxy --address 10.0.0.2 --fabric $fabric   (127.0.0.1:$port_b)" \
     "a control device: zq-device --address 0.0.0.7 --fabric $fabric --echo"
"$zqctl_bin" --port "$port_b" --module 23 listen --echo >"$work/b23.out" 2>"$work/b23.err" &
pids+=($!)
wait_for "$work/b23.err" 'listening as module 23'
note "On host B, module 23 answers every packet with itself: zqctl --module 23 listen --echo"
wait_for "$work/proxy-a.log" 'joined the fabric'
sleep 1.5  # one announcement period, so each proxy has heard the others

step "6. A module on host A calls module 23 on host B (SEND_CMD_TO_PROXY)"
note "Module 23 answers as it would a local module; host B's proxy knows where the caller lives."
on_port=$port_a zqctl call 23 0x1234 --proxy 10.0.0.2 --text "ping from host A"
note "Module 23's listener on host B printed:"
show_new "$work/b23.out"

step "7. A module on host A sends to the control device 0.0.0.7 (SEND_CMD_TO_CONTROLDEVICE)"
on_port=$port_a zqctl call 5 0x4444 --device 0.0.0.7 --text "hello, device"
note "The device printed:"
show_new "$work/device.out"

step "8. Host A's proxy knows its fabric, its peer, the device and who is seen under which id"
on_port=$port_a zqctl proxy-link | awk '/\$ zqctl/ || / fabric  / {on = on || !/\$ zqctl/; print; next} on' |
  grep -v -E ' (stale|forged|duplicate) drops | link errors ' || true
on_port=$port_a zqctl device-link 0.0.0.7

step "Act three: the services modules talk to"
# A host's settings: the store names an installation folder whose settings
# document holds the proxy's port; zq-configd keeps the modules'
# configurations in config/modules there.
settings_for() {
  local dir=$work/$1 port=$2
  mkdir -p "$dir/install/config/modules"
  printf '<?xml version="1.0" encoding="gb2312"?>\n<ClientSysSet>\n   <filecontent>\n      <proxy module_auth_port="%s"/>\n   </filecontent>\n</ClientSysSet>\n' \
    "$port" >"$dir/install/config/client_sys_set.kvd"
  printf '[SOFTWARE\\Korvel\\ZQ]\npath=%s\n' "$dir/install" >"$dir/registry.ini"
}
settings_for host-a "$port_a"
settings_for host-b "$port_b"
for host in host-a host-b; do
  ZQ_SETTINGS=$work/$host/registry.ini "$configd_bin" --db "$work/$host/versions.db" --fabric "$fabric" \
    --host-name "$host" >"$work/configd-$host.log" 2>&1 &
  pids+=($!)
done
ZQ_SETTINGS=$work/host-a/registry.ini "$watchd_bin" --http 127.0.0.1:0 --port-file "$work/watchd-port" \
  >"$work/watchd.log" 2>&1 &
pids+=($!)
"$zqctl_bin" --port "$port_b" --module 30 listen >"$work/b30.out" 2>"$work/b30.err" &
pids+=($!)
wait_for "$work/b30.err" 'listening as module 30'
wait_for "$work/watchd-port" '[0-9]'
watch_port=$(cat "$work/watchd-port")
# Ready once both services answer as module 5, and each has heard the other.
for host_port in "$port_a" "$port_b"; do
  for _ in $(seq 50); do
    "$zqctl_bin" --port "$host_port" --timeout 1000 config history 1 >/dev/null 2>&1 && break
    sleep 0.2
  done
done
sleep 1.5
note "On each host, zq-configd (module 5): zq-configd --fabric $fabric --host-name host-a|host-b" \
     "On host A, zq-watchd (module 8) with its page on http://127.0.0.1:$watch_port/" \
     "On host B, module 30 prints what reaches it: zqctl --module 30 listen"

step "9. Module 30's configuration changes on host A, and a module asks for a sync (SYN_MODULE_CONFIG)"
mkdir -p "$work/host-a/install/config/modules/30/limits"
printf 'speed = 40\nmode = auto\n' >"$work/host-a/install/config/modules/30/app.conf"
printf 'max = 900\n' >"$work/host-a/install/config/modules/30/limits/pump.conf"
note "host A: config/modules/30/app.conf and limits/pump.conf written; then:"
on_port=$port_a zqctl sync 30 --value1 1
wait_for "$work/b30.out" 'command 0x0000abdf'
note "Host B's copy now holds:"
(cd "$work/host-b/install/config/modules/30" && find . -type f | sort | sed 's/^/   | /')
note "and module 30 on host B got a files-changed notice (command 0xABDF) naming them:"
show_new "$work/b30.out"
note "Every host keeps the history:"
on_port=$port_b zqctl config history 30

step "10. Module 7 on host A reports watched values to zq-watchd (REPORT_REALWATCH_INFO)"
on_port=$port_a zqctl --module 7 report 7 1=100:2:0 5=42:1:1
for _ in $(seq 50); do
  "$zqctl_bin" watch --http "127.0.0.1:$watch_port" --once 2>/dev/null | grep -q ' 42' && break
  sleep 0.2
done
printf '   $ zqctl watch --once\n'
"$zqctl_bin" watch --http "127.0.0.1:$watch_port" --once | sed 's/^/   /'
note "The same values for Prometheus, on http://127.0.0.1:$watch_port/metrics:"
curl -s "http://127.0.0.1:$watch_port/metrics" | grep '^zq_watch_value' | sed 's/^/   | /' || true
if [ -t 0 ] && [ -t 1 ]; then
  note "The live page is on http://127.0.0.1:$watch_port/ now; press Enter to stop the demo."
  read -r _
fi

step "Stopping everything"
cleanup
note "Done. More: zqctl --help, docs/README.md, docs/fabric.md, docs/configd.md, docs/watchd.md."
