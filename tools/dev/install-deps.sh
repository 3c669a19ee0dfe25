#!/bin/sh
# Installs what the build and the tests need on Debian 12 (run as root).
set -e
pkgs="build-essential cmake ninja-build ccache pkg-config googletest libgtest-dev libgmock-dev \
libbenchmark-dev libsqlite3-dev binutils libedit-dev qt6-base-dev qt6-qpa-plugins poppler-utils xauth \
libgsf-1-dev libx11-dev libxtst-dev xvfb python3-dbfread python3-dbf"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
