#!/usr/bin/env bash
# Makes the two packages of picbase in dist/:
#   picbase_VERSION-1_ARCH.deb            Debian package (CPack): programs in /opt/picbase, links in
#                                         /usr/bin, desktop entry, icon, manual pages; its
#                                         dependencies computed from the programs (dpkg-shlibdeps);
#                                         checked with lintian when lintian is installed
#   picbase-VERSION-linux-ARCH.tar.gz     portable folder: unpack anywhere, put db2.mdb beside picbase;
#                                         carries LICENSE (Apache License 2.0) and NOTICE, and the
#                                         bash completion (mdbtool.bash-completion)
#
#   bash scripts/package.sh [BUILD_DIR]
# Without BUILD_DIR the programs are built afresh in build-pkg/ (Release, Debian's hardening flags).
# With BUILD_DIR (CI passes its build/), that build is reused: it is configured for the package's
# layout only while packaging and set back afterwards, so nothing is compiled again.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-pkg}"
dist="$root/dist"
reuse=0
[ $# -ge 1 ] && reuse=1

if [ "$reuse" = 0 ]; then
  # Hardening as Debian builds its own packages (fortify, stack protector, relro, bindnow).
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  # CMake reads no CPPFLAGS, so the preprocessor's part (_FORTIFY_SOURCE) goes with the compilers' flags.
  CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
  export CFLAGS CXXFLAGS LDFLAGS
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPICBASE_TESTS=OFF -DPICBASE_BENCH=OFF \
    -DPICBASE_OPT_LAYOUT=ON >/dev/null
else
  cmake -S . -B "$build" -DPICBASE_OPT_LAYOUT=ON >/dev/null
  trap 'cmake -S "$root" -B "$build" -DPICBASE_OPT_LAYOUT=OFF >/dev/null' EXIT
fi
cmake --build "$build" --parallel "$(nproc)" --target picbase mdbtool picdecode picbase_man picbase_changelog

mkdir -p "$dist"
rm -f "$dist"/picbase_*.deb "$dist"/picbase-*.tar.gz
# The targets just built are all the package holds, so CPack need not build the rest.
(cd "$build" && cpack -G DEB -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"
version="$(sed -n 's/^project(picbase VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
arch="$(dpkg --print-architecture)"
deb="$dist/picbase_${version}-1_${arch}.deb"
[ -f "$deb" ] || { echo "package.sh: CPack made no $deb" >&2; exit 1; }

if command -v lintian >/dev/null; then
  # Fails on any error or warning that no override explains (see cmake/deb/lintian-overrides).
  lintian --fail-on error,warning "$deb"
fi

# The portable folder: the programs from the package's own tree, the manual pages, and a note of
# what the machine must have (the package's Depends, computed above).
stage="$(mktemp -d)"
trap 'rm -rf "$stage"; [ "$reuse" = 0 ] || cmake -S "$root" -B "$build" -DPICBASE_OPT_LAYOUT=OFF >/dev/null' EXIT
dpkg-deb -x "$deb" "$stage/root"
name="picbase-${version}-linux-${arch}"
folder="$stage/$name"
mkdir -p "$folder/man"
cp -a "$stage/root/opt/picbase/." "$folder/"
cp docs/man/*.1 "$folder/man/"
cp resources/picbase.svg LICENSE NOTICE "$folder/"
# mdbtool's and picdecode's completion, for a shell to source (no install step in a portable folder).
cp tools/bash-completion/mdbtool "$folder/mdbtool.bash-completion"
depends="$(dpkg-deb -f "$deb" Depends)"
packages="$(echo "$depends" | sed 's/ *([^)]*)//g; s/,//g')"
cat >"$folder/README.txt" <<EOF
picbase ${version} (portable folder)

Put db2.mdb into this folder, beside the program file picbase, and run ./picbase.
The program opens the db2.mdb that lies beside its own program file, wherever the folder is;
to store pictures, you need write access to db2.mdb and to this folder (a journal file,
db2.mdb-journal, is made beside the database by the first change and kept for the next ones).

  ./picbase                       the program
  ./mdbtool --help                look into .mdb files, export their pictures, print rows as CSV/JSON
  ./picdecode FILE                decode a picture file as picbase does
  man -l man/mdbtool.1            the manual pages

Tab completion of mdbtool's commands, options, tables and columns (and of picdecode) in bash:
add this line to ~/.bashrc, with the folder's path in place of FOLDER,

  source FOLDER/mdbtool.bash-completion

and put the folder on PATH: the completion is bound to the names mdbtool and picdecode.

The folder holds only the programs; the libraries they use come from the system. On Debian 12
(bookworm) or a system of the same age, install them with:

  sudo apt-get install ${packages}

(the Debian package's dependencies: ${depends})

picbase is free software under the Apache License, Version 2.0: see LICENSE and NOTICE.
EOF
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$dist/$name.tar.gz" "$name"
echo "package.sh: made $deb and $dist/$name.tar.gz"
