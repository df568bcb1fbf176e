#!/usr/bin/env bash
# Installs a build into a staged prefix, checks the layout, builds the example
# hosts against it through find_package and through pkg-config, runs them, and
# makes and inspects the Debian package.
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Environment: CMAKE, CPACK, CC, CXX (tools to use), SANITIZE_FLAGS (compile
# and link flags of a sanitizer build, so the examples can load its library).
set -euo pipefail
build=$1 source=$2 work=$3
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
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
[ -x "$prefix/bin/zq-proxy" ] || fail "zq-proxy not installed"
[ -x "$prefix/bin/zqctl" ] || fail "zqctl not installed"
expect_file "$libdir/cmake/ZQCmderHelper/ZQCmderHelperConfig.cmake"
expect_file "$libdir/cmake/ZQCmderHelper/ZQCmderHelperConfigVersion.cmake"
expect_file "$libdir/pkgconfig/zqcmderhelper.pc"
expect_text "$prefix/lib/systemd/system/zq-proxy.service" "ExecStart=$prefix/bin/zq-proxy "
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
  $pc_flags -Wl,-rpath,"$libdir"
run_host "$work/c-host-pkgconfig" 31002 200

echo "== Debian package"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log") ||
  fail "cpack (see $work/cpack.log)"
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' -print -quit)
[ -n "$deb" ] || fail "cpack made no .deb"
[ "$(dpkg-deb -f "$deb" Package)" = zqcmderhelper ] || fail "package name"
dpkg-deb -c "$deb" >"$work/deb.list"
for path in ./usr/bin/zq-proxy ./usr/bin/zqctl ./usr/include/zq_cmder_helper.h ./usr/lib/systemd/system/zq-proxy.service \
            libZQCmderHelper.so.1 pkgconfig/zqcmderhelper.pc cmake/ZQCmderHelper/ZQCmderHelperConfig.cmake; do
  expect_text "$work/deb.list" "$path"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './triggers' || fail "no ldconfig trigger"
mkdir -p "$work/deb-tree"
dpkg-deb -x "$deb" "$work/deb-tree"
expect_text "$(find "$work/deb-tree" -name zqcmderhelper.pc)" "prefix=/usr"
expect_text "$work/deb-tree/usr/lib/systemd/system/zq-proxy.service" "ExecStart=/usr/bin/zq-proxy "
echo "== all good"
