#!/usr/bin/env bash
# deb_check.sh BUILD_DIR CPACK
# Packs BUILD_DIR with cpack, unpacks the .deb into a temporary root and checks
# that the companion runs from there and the desktop entry (running the menu's
# command), the icon and the maintainer scripts are in place;
# that the udev rule lowering the ports at boot is there and each manual page
# describes every option of its program's --help;
# that the package lists the user units and the modules-load.d file; that the units
# (the program's and its retry a minute after a failure) pass `systemd-analyze verify` against the unpacked programs and the desktop
# entry `desktop-file-validate` (each skipped, with a word, where its tool is
# missing).
set -euo pipefail
build_dir=$1
cpack=$2

command -v dpkg >/dev/null 2>&1 || { echo "SKIP: dpkg is not installed"; exit 77; }
command -v dpkg-deb >/dev/null 2>&1 || { echo "SKIP: dpkg-deb is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/tilora_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no single package in $work/out"; ls -l "$work/out"; exit 1; }
deb=${debs[0]}

fail() { echo "FAIL: $*"; exit 1; }
[[ $(dpkg-deb -f "$deb" Package) == tilora ]] || fail "package name"

root=$work/root
dpkg -x "$deb" "$root"
[[ -x $root/usr/bin/tilora-lpt ]] || fail "usr/bin/tilora-lpt missing"
grep -qx 'Name=Тилора' "$root/usr/share/applications/tilora.desktop" || fail "desktop entry"
# The menu entry runs the command that brings up the running copy or starts the unit.
grep -qx 'Exec=/usr/libexec/tilora/tilora-menu' "$root/usr/share/applications/tilora.desktop" ||
  fail "desktop entry: not Exec=/usr/libexec/tilora/tilora-menu"
[[ -x $root/usr/libexec/tilora/tilora-menu ]] || fail "usr/libexec/tilora/tilora-menu missing"

# The maintainer scripts: POSIX sh (dash parses them), executable, under set -e,
# naming the programs where the package puts them.
dpkg-deb -e "$deb" "$work/control"
for script in prerm postinst postrm; do
  file=$work/control/$script
  [[ -x $file ]] || fail "no executable maintainer script $script"
  [[ $(head -n 1 "$file") == '#!/bin/sh' ]] || fail "$script: not #!/bin/sh"
  grep -qx 'set -e' "$file" || fail "$script: no set -e"
  dash -n "$file" || fail "$script: dash cannot parse it"
done
grep -qx 'tilora_lpt=/usr/bin/tilora-lpt' "$work/control/prerm" || fail "prerm: tilora-lpt not at /usr/bin"
dash -n "$root/usr/libexec/tilora/tilora-menu" || fail "tilora-menu: dash cannot parse it"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/tilora.svg" || fail "icon"
grep -q 'ATTRS{idVendor}=="16c0", ATTRS{idProduct}=="05df", TAG+="uaccess"' \
  "$root/usr/lib/udev/rules.d/70-tilora-relays.rules" || fail "udev rule for the HID relay boards"

# The bell line goes low at boot: udev runs the companion as root when ppdev
# makes a port's device node.
grep -qxF 'ACTION=="add", SUBSYSTEM=="ppdev", KERNEL=="parport[0-9]*", RUN+="/usr/bin/tilora-lpt off"' \
  "$root/usr/lib/udev/rules.d/60-tilora-line-off.rules" || fail "udev rule lowering the ports at boot"

# Each program's manual page describes every option its --help names.
for program in tilora-lpt tilora; do
  [[ -e $root/usr/bin/$program ]] || continue
  page=$root/usr/share/man/man1/$program.1.gz
  [[ -f $page ]] || fail "no manual page $program.1.gz"
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')
  for option in $("$root/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qE -- "${option}([^a-z-]|\$)" <<<"$text" || fail "$program.1 does not describe $option"
  done
done

# What dpkg would install, by path.
listing=$(dpkg -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
listed() { grep -qx -- "$1" <<<"$listing" || fail "dpkg -c does not list $1"; }
listed /usr/lib/modules-load.d/tilora.conf
[[ $(grep -v '^#' "$root/usr/lib/modules-load.d/tilora.conf") == ppdev ]] || fail "modules-load.d file: not ppdev alone"

unit=$root/usr/lib/systemd/user/tilora.service
retry=$root/usr/lib/systemd/user/tilora-retry.service
if [[ -e $root/usr/bin/tilora ]]; then
  listed /usr/lib/systemd/user/tilora.service
  listed /usr/lib/systemd/user/tilora-retry.service
  # A crash restarts in two seconds; a port that cannot be opened (75) leaves the
  # unit failed and is tried again a minute later; a lost display (1) is no failure.
  for setting in PartOf=graphical-session.target After=graphical-session.target \
    'After=pipewire-pulse.service pulseaudio.service' WantedBy=graphical-session.target \
    Restart=on-failure RestartSec=2 RestartPreventExitStatus=75 SuccessExitStatus=1 OnFailure=tilora-retry.service \
    StartLimitIntervalSec=60 StartLimitBurst=5 \
    'ExecStart=/usr/bin/tilora --journal journal.log' 'ExecStopPost=/usr/bin/tilora-lpt off'; do
    grep -qx -- "$setting" "$unit" || fail "unit: no line $setting"
  done
  for setting in Type=oneshot 'PartOf=tilora.service graphical-session.target' 'ExecStart=/usr/bin/sleep 60' \
    'ExecStart=/usr/bin/systemctl --user --no-block start tilora.service'; do
    grep -qx -- "$setting" "$retry" || fail "retry unit: no line $setting"
  done
  if command -v systemd-analyze >/dev/null 2>&1; then
    # verify looks for the programs that the units start; copies that name this
    # package's programs inside the unpacked root check those (sleep and
    # systemctl are the system's own). Side by side, each finds the other.
    sed "s|=/usr/bin/tilora|=$root/usr/bin/tilora|" "$unit" >"$work/tilora.service"
    cp "$retry" "$work/tilora-retry.service"
    mkdir -m 700 "$work/runtime"
    verify=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$work/tilora.service" \
      "$work/tilora-retry.service" 2>&1) ||
      fail "systemd-analyze verify: $verify"
    [[ -z $verify ]] || fail "systemd-analyze verify warns: $verify"
  else
    echo "not checked: systemd-analyze is not installed"
  fi
else
  [[ ! -e $unit && ! -e $retry ]] || fail "a unit without the program it starts"
fi

if command -v desktop-file-validate >/dev/null 2>&1; then
  # Errors and warnings fail; hints do not.
  validate=$(desktop-file-validate "$root/usr/share/applications/tilora.desktop" 2>&1) ||
    fail "desktop-file-validate: $validate"
  grep -E ': (error|warning):' <<<"$validate" && fail "desktop-file-validate: $validate"
else
  echo "not checked: desktop-file-validate is not installed"
fi

out=$("$root/usr/bin/tilora-lpt" probe --simulate) || fail "probe exited with $?"
[[ $out == $'Путь: имитация, семейство NT\n$378: есть, данные читаются обратно' ]] || fail "probe printed: $out"
echo "OK: $(basename "$deb")"
