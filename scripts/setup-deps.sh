#!/usr/bin/env bash
# Installs what building and testing TQX needs on a fresh Debian machine (only what is missing).
set -euo pipefail
pkgs=(g++ clang cmake ninja-build googletest libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev
      libclang-rt-14-dev pkg-config doxygen strace clang-format)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
