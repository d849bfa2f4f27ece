#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those that are missing),
# then configures and builds into build/.
#
#   scripts/setup.sh          what the program needs
#   scripts/setup.sh --test   also what the whole test suite needs
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkgconf qt6-base-dev libdbus-1-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgpiod-dev                                          # the GPIO relay (libgpiod 1.6)
  qt6-multimedia-dev libpulse-dev                      # the bell sound: its decoder, its sound server
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good   # Qt Multimedia's decoders: OGG Vorbis, MP3, WAV
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    clang libclang-rt-14-dev      # the fuzz target (libFuzzer)
    dpkg-dev file lintian         # the Debian package, and Debian's own checker of it
    systemd desktop-file-utils    # checks of its user unit and desktop entry
    dbus-daemon                   # a private bus for the idle-sleep lock
    g++-mingw-w64-x86-64 wine64   # the Windows build of the port connection, run under Wine
    nsis zip x11-apps bc          # the Windows folder, zip and installer; its window measured from the screen
    qemu-system-x86 busybox-static cpio  # the Linux port paths in a virtual machine
    udev                          # its udevd runs the package's boot-time rule in that machine
    xvfb xdotool faketime         # the program's endings under private X servers and a faked clock
    pulseaudio pulseaudio-utils sox  # the bell sound on a private sound server
    stress-ng                     # two busy processors beside the timed tests, to show they hold
  )
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -G Ninja
cmake --build build
