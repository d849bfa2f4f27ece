# What the package's maintainer scripts share (the build puts it into each).
# POSIX sh under `set -e`: every step that meets another user's session is
# bounded in time and its failure ignored, so an odd session never fails the
# package operation.

# The user id of every running user manager, one a line (its private socket in
# /run/user/UID).
tilora_user_managers() {
  for runtime in /run/user/[0-9]*; do
    [ -S "$runtime/systemd/private" ] && echo "${runtime##*/}"
  done
  return 0
}

# tilora_as_user UID SECONDS COMMAND...: COMMAND as that user, with its user
# manager at hand, at most SECONDS long; false when it failed or took too long.
tilora_as_user() {
  uid=$1 seconds=$2
  shift 2
  gid=$(getent passwd "$uid" | cut -d: -f4) || return 1
  [ -n "$gid" ] || return 1
  timeout "$seconds" setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env XDG_RUNTIME_DIR="/run/user/$uid" "$@" </dev/null
}

# tilora_each_manager COMMAND...: `systemctl --user COMMAND` for every user
# manager, quietly.
tilora_each_manager() {
  for uid in $(tilora_user_managers); do
    tilora_as_user "$uid" 30 systemctl --user --quiet "$@" >/dev/null 2>&1 || true
  done
}
