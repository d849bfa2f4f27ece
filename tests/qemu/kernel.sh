# Debian's kernel for the QEMU machines, sourced by their run scripts.
#
#   kernel_folder MODULE...   prints a folder holding vmlinuz and modules/: the
#                             named modules and what they depend on, uncompressed,
#                             with modules/order listing them in load order
#
# The kernel package is the one Debian's linux-image-amd64 currently depends on,
# fetched with apt-get download on first use. The cache
# (${TILORA_QEMU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tilora-qemu}) keeps the
# package itself and one folder per kernel version and module set, so machines
# that need other modules never find a folder without them.
#
# Needs fail() from the sourcing script.

cache=${TILORA_QEMU_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tilora-qemu}
mkdir -p "$cache"

# Field of a module's .modinfo section, e.g. modinfo_field FILE depends.
modinfo_field() { tr '\0' '\n' <"$1" | sed -n "s/^$2=//p" | head -n 1; }

# Copies module NAME (and, first, what it depends on) from the unpacked package
# rooted at $1 into $2, uncompressed (busybox insmod reads plain .ko files), and
# appends it to $2/order.
add_module() {
  local root=$1 out=$2 name=$3 file dep
  grep -qx "$name" "$out/order" 2>/dev/null && return 0
  file=$(find "$root"/lib/modules/*/kernel -name "$name.ko" -o -name "$name.ko.xz" \
           -o -name "$name.ko.zst" -o -name "$name.ko.gz" | head -n 1)
  [[ -n $file ]] || fail "module $name is not in the kernel package"
  case $file in
    *.xz) xz -dc "$file" >"$out/$name.ko" ;;
    *.zst) zstd -qdc "$file" >"$out/$name.ko" ;;
    *.gz) gzip -dc "$file" >"$out/$name.ko" ;;
    *) cp "$file" "$out/$name.ko" ;;
  esac
  local deps
  deps=$(modinfo_field "$out/$name.ko" depends)
  for dep in ${deps//,/ }; do
    add_module "$root" "$out" "$dep"
  done
  echo "$name" >>"$out/order"
}

kernel_folder() {
  local modules=("$@") key package version folder work depends deb
  key=$(printf '%s\n' "${modules[@]}" | md5sum | cut -c1-8)
  # The candidate's dependency names the kernel package, and pins its version:
  # "Depends: linux-image-6.1.0-58-amd64 (= 6.1.194-1)".
  depends=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null | sed -n 's/^Depends: //p' | head -n 1)
  if [[ -z $depends && $(id -u) -eq 0 ]] && ! compgen -G "$cache/linux-image-*.deb" >/dev/null; then
    # A machine whose package lists were never fetched, and no kernel cached yet.
    apt-get -o DPkg::Lock::Timeout=600 update -q >&2 || true
    depends=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null | sed -n 's/^Depends: //p' | head -n 1)
  fi
  package=$(sed -n 's/^\(linux-image-[^ ,]*\).*/\1/p' <<<"$depends")
  version=$(sed -n 's/^linux-image-[^ ,]* (= \([^)]*\)).*/\1/p' <<<"$depends")
  [[ -n $version || -z $package ]] || version=$(apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
  if [[ -z $package || -z $version || $version == "(none)" ]]; then
    # No package lists (apt-get update never ran): a kernel fetched earlier will do.
    deb=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*.deb' | sort -V | tail -n 1)
    [[ -n $deb ]] || fail "apt does not know linux-image-amd64 and no kernel is cached in $cache (run apt-get update)"
    echo "note: apt does not know linux-image-amd64; using the cached $(basename "$deb")" >&2
    package=$(basename "$deb" .deb)
    version=${package#*_}
    package=${package%%_*}
  fi
  deb=$cache/${package}_${version}.deb
  folder=$cache/${package}_${version}-$key
  [[ -f $folder/vmlinuz ]] && { echo "$folder"; return; }
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  # kernel_folder runs in a subshell of its own, so the trap is its own too;
  # expanded now, as $work is gone by the time the subshell exits.
  trap "rm -rf '$work'" EXIT
  if [[ ! -f $deb ]]; then
    echo "Fetching $package $version from Debian's archive into $cache" >&2
    # As root, apt-get would hand the download to its _apt user, who may not
    # write into this cache; download as whoever runs the test instead.
    (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package=$version" >&2) ||
      fail "apt-get download $package=$version failed"
    # Another run may have stored the same package meanwhile; either copy will do.
    mv -f "$work"/*.deb "$deb.part.$$" && mv -f "$deb.part.$$" "$deb"
  fi
  dpkg -x "$deb" "$work/root"
  mkdir "$work/kernel" "$work/kernel/modules"
  cp "$work"/root/boot/vmlinuz-* "$work/kernel/vmlinuz"
  local module
  for module in "${modules[@]}"; do
    add_module "$work/root" "$work/kernel/modules" "$module"
  done
  [[ -f $folder/vmlinuz ]] || { rm -rf "$folder" && mv -T "$work/kernel" "$folder"; } || true
  [[ -f $folder/vmlinuz ]] || fail "could not store the kernel in $folder"
  echo "$folder"
}
