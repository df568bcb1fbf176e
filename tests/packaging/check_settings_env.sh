#!/usr/bin/env bash
# ZQ_SETTINGS with the installed shared library: the C example host that
# check_install.sh built against the staged prefix finds a zq-proxy on a free
# port through a settings store named only by the environment variable,
# registers and gets its answer; its log lines come through zq_log_client.
#   check_settings_env.sh WORK_DIR     (check_install.sh's WORK_DIR)
set -euo pipefail
work=$1
dir=$work/settings-env
host=$work/c-host/zq-c-host
proxy=$work/prefix/sbin/zq-proxy

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$host" ] && [ -x "$proxy" ] || fail "run check_install.sh first"
rm -rf "$dir"
mkdir -p "$dir/install/config"

# The proxy gets its port from its own options, never from this test's store.
env -u ZQ_SETTINGS "$proxy" --port 0 --port-file "$dir/port" 2>"$dir/proxy.log" &
proxy_pid=$!
trap 'kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
port=$(cat "$dir/port" 2>/dev/null) || fail "zq-proxy did not start: $(cat "$dir/proxy.log")"

cat >"$dir/install/config/client_sys_set.kvd" <<XML
<?xml version="1.0" encoding="gb2312"?>
<ClientSysSet>
   <filecontent>
      <proxy module_auth_port="$port"/>
   </filecontent>
</ClientSysSet>
XML
printf '[SOFTWARE\\Korvel\\ZQ]\npath=%s\n' "$dir/install" >"$dir/registry.ini"

ZQ_SETTINGS=$dir/registry.ini "$host" 31003 5000 >"$dir/host.out" 2>"$dir/host.err" ||
  fail "the host ended with an error: $(cat "$dir/host.out" "$dir/host.err")"
grep -qE '^GET_PROXY_CLIENT_INFO: .*\(0\)' "$dir/host.out" ||
  fail "no answer from the proxy on port $port: $(cat "$dir/host.out" "$dir/host.err")"
grep -qF "[library, level 0] [ZQModule] Begin connect to Proxy (IP:127.0.0.1 Port:$port) !" "$dir/host.err" ||
  fail "the library's log lines did not reach the C host: $(cat "$dir/host.err")"
grep -qF "registered module 31003" "$dir/proxy.log" || fail "the proxy saw no registration: $(cat "$dir/proxy.log")"
echo "== ZQ_SETTINGS led the installed library to port $port"
