#!/usr/bin/env bash
# Installs what picbase needs, builds it, and starts build/bin/picbase.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
if [ ! -e build/bin/db2.mdb ] && [ -x build/bin/mdbtool ] && [ -f scripts/make-demo-db.sh ]; then
  bash scripts/make-demo-db.sh build/bin/db2.mdb
fi
exec build/bin/picbase
