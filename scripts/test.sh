#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test twice: a normal build (build/)
# and one under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

# The Debian package and the portable folder, from the build above; the .deb must unpack and run.
bash scripts/package.sh build
deb_root="$(mktemp -d)"
dpkg -x dist/picbase_*.deb "$deb_root"
"$deb_root/opt/picbase/mdbtool" --version
rm -rf "$deb_root"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPICBASE_SANITIZE=ON -DPICBASE_BENCH=OFF
cmake --build build-asan --parallel "$jobs"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900
