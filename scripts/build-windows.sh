#!/usr/bin/env bash
# Builds Тилора for 64-bit Windows on Debian.
#
#   scripts/build-windows.sh            Qt (once), the programs, the folder, the zip and the installer
#   scripts/build-windows.sh --qt-only  Qt only (into the cache)
#   scripts/build-windows.sh --print-qt the cache folder this recipe uses (empty result: not built)
#
# Debian ships no Windows build of Qt, so Debian's own source of the Qt it ships
# (the same version as the host's moc, rcc and uic) is cross-built once with
# Debian's mingw-w64 into a cache outside the tree:
#   ${TILORA_WIN_CACHE:-/var/cache/tilora-windows}/qt-VERSION-RECIPEHASH
# A change of the recipe (this script's Qt part, the toolchain file) gives a new
# folder; a finished folder holds the file .complete.
#
# Output: build-win/ (the cross build), build-win/dist/tilora/ (the folder),
# build-win/tilora-VERSION-win64.zip and build-win/tilora-VERSION-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cache_root=${TILORA_WIN_CACHE:-/var/cache/tilora-windows}
qt_toolchain=$root/cmake/mingw-w64-qt.cmake

host_qt_version() {
  dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null
}

# Everything that decides what Qt is built, in one string; its hash names the cache.
qt_configure=(-release -shared -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests
  -no-feature-sql -no-feature-network -no-dbus -no-feature-testlib -no-opengl -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent -no-feature-vulkan
  -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion -no-icu -no-pkg-config)

qt_folder() {
  local version recipe
  version=$(host_qt_version)
  recipe=$(printf '%s\n' "$version" "${qt_configure[*]}"; cat "$qt_toolchain"; sed -n '/^# qt-recipe-begin/,/^# qt-recipe-end/p' "$0")
  echo "$cache_root/qt-${version%%+*}-$(sha256sum <<<"$recipe" | cut -c1-12)"
}

install_packages() {
  local packages=(cmake ninja-build g++ pkgconf qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip nsis)
  local missing=() package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# qt-recipe-begin
build_qt() {
  local prefix=$1 version work
  version=$(host_qt_version)
  work=$cache_root/work-$(basename "$prefix")
  mkdir -p "$work"

  # Debian's source package, fetched through a private apt setup: the system's
  # own sources list is not touched.
  if [[ ! -d $work/src ]]; then
    local apt=$work/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    local mirror
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror:-http://deb.debian.org/debian} bookworm main" >"$apt/sources.list"
    local apt_options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update -q
    (cd "$work" && rm -rf fetch && mkdir fetch && cd fetch &&
      apt-get "${apt_options[@]}" source --download-only "qt6-base=$version" &&
      dpkg-source --skip-patches -x qt6-base_*.dsc ../src-unpacked)
    mv "$work/src-unpacked" "$work/src"
    rm -rf "$work/fetch"
  fi

  # A build cut off part way resumes where it stopped.
  if [[ ! -f $work/build/build.ninja ]]; then
    rm -rf "$work/build" && mkdir -p "$work/build"
    (cd "$work/build" && "$work/src/configure" -prefix "$prefix" "${qt_configure[@]}" \
      -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  fi
  nice cmake --build "$work/build" --parallel
  rm -rf "$prefix"
  cmake --install "$work/build"
  touch "$prefix/.complete"
  rm -rf "$work"
}
# qt-recipe-end

if [[ ${1:-} == --print-qt ]]; then
  folder=$(qt_folder)
  [[ -f $folder/.complete ]] && echo "$folder"
  exit 0
fi

install_packages
qt=$(qt_folder)
if [[ ! -f $qt/.complete ]]; then
  mkdir -p "$cache_root"
  echo "Building Qt for Windows into $qt (once; about an hour on two cores)"
  start=$(date +%s)
  build_qt "$qt"
  echo "Qt built in $(( $(date +%s) - start )) s; $(du -sh "$qt" | cut -f1) installed"
fi
[[ ${1:-} == --qt-only ]] && exit 0

# The programs, cross-built against that Qt. The console tools link the mingw
# runtime statically; the window program shares it with Qt's DLLs.
version=$(sed -n 's/^project(tilora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build=${TILORA_WIN_BUILD:-$root/build-win}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo \
    -DTILORA_TESTS=OFF -DTILORA_BENCH=ON
fi
cmake --build "$build"

# The folder: the programs, every DLL they load that is not Windows' own (found
# by walking their import tables), Qt's platform plugin and style, the
# documents.
dist=$build/dist/tilora
rm -rf "$build/dist" && mkdir -p "$dist/platforms" "$dist/styles"
cp "$build/tilora.exe" "$build/tilora-lpt.exe" "$dist/"
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
[[ -f $qt/plugins/styles/qwindowsvistastyle.dll ]] && cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
dll_folders=("$qt/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
queue=("$dist"/*.exe "$dist"/platforms/*.dll "$dist"/styles/*.dll)
while ((${#queue[@]})); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    [[ -f $dist/$dll ]] && continue
    for folder in "${dll_folders[@]}"; do
      if [[ -f $folder/$dll ]]; then
        cp "$folder/$dll" "$dist/"
        queue+=("$dist/$dll")
        break
      fi
    done  # not found: one of Windows' own
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
x86_64-w64-mingw32-strip "$dist"/*.exe "$dist"/*.dll "$dist"/*/*.dll
cp packaging/windows/README.txt "$dist/README.txt"
cp packaging/copyright "$dist/COPYRIGHT.txt"

zip_file=$build/tilora-$version-win64.zip
rm -f "$zip_file"
(cd "$build/dist" && zip -qr9 "$zip_file" tilora)
echo "$zip_file: $(du -h "$zip_file" | cut -f1)"

# The uninstaller removes exactly what was installed.
(cd "$dist" && find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
 find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') >"$build/dist/uninstall-files.nsh"

# The installer: per user (the timetable is saved beside the program), a
# Start-menu entry, an optional start at logon, an uninstaller.
makensis -V2 -DVERSION="$version" -DDIST="$dist" -DUNINSTALL_LIST="$build/dist/uninstall-files.nsh" -DOUTFILE="$build/tilora-$version-setup.exe" packaging/windows/tilora.nsi
echo "$build/tilora-$version-setup.exe: $(du -h "$build/tilora-$version-setup.exe" | cut -f1)"
