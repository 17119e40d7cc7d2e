#!/usr/bin/env bash
# Installs what building and testing the system needs and the machine lacks.
set -euo pipefail
need=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev libgmock-dev libvterm-dev libxxhash-dev nlohmann-json3-dev libsodium-dev strace clang libclang-rt-14-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq </dev/null
  $SUDO apt-get install -y -qq "${missing[@]}" </dev/null
fi
