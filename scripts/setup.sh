#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config make
          libgtest-dev libgmock-dev libbenchmark-dev
          libncurses-dev libpcre2-dev libsqlite3-dev libssl-dev openssl libcups2-dev cups
          python3 python3-dbf libdbd-xbase-perl tmux zip unzip
          libreoffice-calc-nogui python3-uno)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "setup: installing ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
