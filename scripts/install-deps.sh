#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, once:
# nothing is downloaded when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config binutils       # build
  googletest libgtest-dev libgmock-dev                 # tests
  libssl-dev                                           # test oracle for the cipher; zq-configd's SHA-256
  clang libclang-rt-14-dev                             # fuzz targets, thread-safety analysis
  libbenchmark-dev libpugixml-dev libtinyxml2-dev libzmq3-dev  # benchmarks and their peers
  libcli11-dev                                         # zqctl
  libsystemd-dev                                       # zq-proxy's readiness notice
  scdoc                                                # man pages
  build-essential dpkg-dev debhelper lintian git       # Debian packages and their check
  systemd procps                                       # systemd-analyze for the units, and the kill they reload with
  nats-server libnats-dev openssl                      # the fabric between hosts, its tests and benchmarks
  libcpp-httplib-dev libsqlite3-dev chromium           # zq-watchd's HTTP face and database; its page in tests
  curl                                                 # the demo reads zq-watchd's metrics
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
