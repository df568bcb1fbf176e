#!/usr/bin/env bash
# Installs a build into a staged prefix, checks the layout and the version of
# every part, and builds the example hosts against it through find_package
# and through pkg-config and runs them. check_settings_env.sh uses what it
# leaves in WORK_DIR.
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Environment: CMAKE, CC, CXX (tools to use), SANITIZE_FLAGS (compile and
# link flags of a sanitizer build, so the examples can load its library).
set -euo pipefail
build=$1 source=$2 work=$3
cmake=${CMAKE:-cmake}
flags=${SANITIZE_FLAGS:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_file() { [ -f "$1" ] || fail "missing $1"; }
expect_text() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

echo "== install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

library=$(find "$prefix" -name 'libZQCmderHelper.so.1' -print -quit)
[ -n "$library" ] || fail "no libZQCmderHelper.so.1 under $prefix"
libdir=$(dirname "$library")
[ "$(readlink "$libdir/libZQCmderHelper.so")" = libZQCmderHelper.so.1 ] || fail "libZQCmderHelper.so is not a link to the soname"
[[ "$(readlink "$libdir/libZQCmderHelper.so.1")" == libZQCmderHelper.so.1.* ]] || fail "the soname is not a link to the versioned file"
objdump -p "$library" | grep -q 'SONAME *libZQCmderHelper.so.1$' || fail "wrong SONAME"
expect_file "$prefix/include/zq_cmder_helper.h"
expect_file "$prefix/include/zq_log_client.h"
expect_file "$libdir/libzq_log_client.a"
[ -x "$prefix/sbin/zq-proxy" ] || fail "zq-proxy not installed in sbin"
[ -x "$prefix/bin/zqctl" ] || fail "zqctl not installed"
expect_file "$libdir/cmake/ZQCmderHelper/ZQCmderHelperConfig.cmake"
expect_file "$libdir/cmake/ZQCmderHelper/ZQCmderHelperConfigVersion.cmake"
expect_file "$libdir/pkgconfig/zqcmderhelper.pc"
for page in man1/zqctl.1 man3/zq_cmder_helper.3 man8/zq-proxy.8 man8/zq-configd.8 man8/zq-watchd.8; do
  if [ -f "$build/docs/man/$(basename "$page")" ]; then expect_file "$prefix/share/man/$page"; fi
done
expect_text "$prefix/lib/systemd/system/zq-proxy.service" "ExecStart=$prefix/sbin/zq-proxy --config $prefix/etc/zq/zq-proxy.conf"
expect_text "$prefix/lib/systemd/system/zq-proxy@.service" "ExecStart=$prefix/sbin/zq-proxy --config $prefix/etc/zq/zq-proxy-%i.conf --instance %i"
for service in zq-configd zq-watchd; do
  [ -x "$prefix/sbin/$service" ] || fail "$service not installed in sbin"
  expect_text "$prefix/lib/systemd/system/$service.service" "ExecStart=$prefix/sbin/$service "
  expect_file "$prefix/etc/default/$service"
done
# The settings store names the installed folder, whose document names 5100.
expect_text "$prefix/etc/zq/registry.ini" "path=$prefix/etc/zq"
expect_text "$prefix/etc/zq/config/client_sys_set.kvd" 'module_auth_port="5100"'
# The default configuration names its keys but sets none.
expect_file "$prefix/etc/zq/zq-proxy.conf"
! grep -vqE '^(#|$)' "$prefix/etc/zq/zq-proxy.conf" || fail "zq-proxy.conf sets a key"

echo "== one version in header, pkg-config file and CMake package"
version=$(sed -n 's/^#define ZQ_CMDER_HELPER_VERSION "\(.*\)"$/\1/p' "$prefix/include/zq_cmder_helper.h")
[ -n "$version" ] || fail "no ZQ_CMDER_HELPER_VERSION in the header"
[ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion zqcmderhelper)" = "$version" ] || fail "pkg-config version differs from $version"
expect_text "$libdir/cmake/ZQCmderHelper/ZQCmderHelperConfigVersion.cmake" "set(PACKAGE_VERSION \"$version\")"
"$prefix/bin/zqctl" errstr 30 | grep -qx ERR_STUCT_SIZE_NOMATCH || fail "installed zqctl does not run"

# The example hosts start the library and end it; the result of their query
# depends on whether a proxy runs here, so only the start is checked.
run_host() {
  local out
  out=$("$@" 2>&1) || fail "$* ended with an error: $out"
  grep -qE 'started|GET_MODULE_STATUS' <<<"$out" || fail "$* printed: $out"
}

echo "== examples through find_package"
for example in c-host cpp-host; do
  CC=${CC:-cc} CXX=${CXX:-c++} "$cmake" -S "$source/examples/$example" -B "$work/$example" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/$example.configure.log" || fail "configure of $example (see $work/$example.configure.log)"
  "$cmake" --build "$work/$example" >"$work/$example.build.log" 2>&1 || fail "build of $example (see $work/$example.build.log)"
done
run_host "$work/c-host/zq-c-host" 31000 200
run_host "$work/cpp-host/zq-cpp-host" 31001 23 200

echo "== C example through pkg-config"
pc_flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zqcmderhelper)
[[ $pc_flags == *"-I$prefix/include"* && $pc_flags == *"-L$libdir"* && $pc_flags == *"-lZQCmderHelper"* ]] ||
  fail "pkg-config gives: $pc_flags"
# shellcheck disable=SC2086 # the flags are words
${CC:-cc} -std=c99 -Wall -Wextra -Werror $flags -o "$work/c-host-pkgconfig" "$source/examples/c-host/main.c" \
  -lzq_log_client $pc_flags -Wl,-rpath,"$libdir"
run_host "$work/c-host-pkgconfig" 31002 200

echo "== all good"
