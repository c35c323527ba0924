#!/usr/bin/env bash
# Installs every build and test dependency of picbase on Debian 12. Safe to run more than once.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libgif-dev libgsf-1-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mdbtools xvfb xdotool x11-utils xclip imagemagick lintian openbox dpkg-dev file
  libjpeg-turbo-progs giflib-tools
  fonts-wine fonts-dejavu-core
  postgresql-15 libpq-dev
  libssl-dev
  sqlite3 bash-completion
  locales
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Comma-decimal locales: the engine's numbers must read and print the same under them.
for l in de_DE ru_RU; do
  if ! locale -a 2>/dev/null | grep -qi "^$l\.utf-\?8$"; then
    if [ "$(id -u)" -eq 0 ]; then localedef -i "$l" -f UTF-8 "$l.UTF-8"; else sudo localedef -i "$l" -f UTF-8 "$l.UTF-8"; fi
  fi
done
