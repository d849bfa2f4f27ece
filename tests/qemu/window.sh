# The window program in a QEMU machine, sourced by the machines' run scripts.
#
#   window_checks WINDOW         skips (77) unless the host can put WINDOW in a
#                                machine: Qt's offscreen plugin, ldd, perl, its libraries
#   window_into_image IMAGE WINDOW
#                                copies WINDOW to IMAGE/bin/tilora, with every
#                                shared library it and the offscreen plugin load
#
# Needs skip() and fail() from the sourcing script.

readonly offscreen_plugin=/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so

window_checks() {
  [[ -x $1 ]] || fail "no window program at $1"
  [[ -f $offscreen_plugin ]] ||
    skip "Qt's offscreen platform plugin $offscreen_plugin is not installed (Debian package libqt6gui6)"
  command -v ldd >/dev/null || skip "ldd is not installed (Debian package libc-bin)"
  command -v perl >/dev/null || skip "perl is not installed (Debian package perl-base)"
  local missing
  missing=$(ldd "$1" "$offscreen_plugin" | grep 'not found' | sort -u || true)
  [[ -z $missing ]] || skip "libraries of the window program are missing: $missing"
}

# Copies FILE to the same path in IMAGE, and every shared library it loads
# (the dynamic loader included) to the path ldd resolves it to.
copy_with_libraries() {
  local image=$1 file
  for file in "$2" $(ldd "$2" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    [[ -e $image$file ]] && continue
    mkdir -p "$image$(dirname "$file")"
    cp -L "$file" "$image$file"
  done
}

window_into_image() {
  cp "$2" "$1/bin/tilora"
  chmod 755 "$1/bin/tilora"
  copy_with_libraries "$1" "$2"
  copy_with_libraries "$1" "$offscreen_plugin"
}
