# shellcheck shell=bash
# Shared by the lab's scripts (sourced).

# True when $1 is a real directory (not a symlink) owned by the caller and writable by no one else:
# only then may a script delete its own files in it or trust what it finds there.
dir_safe() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  local owner mode
  read -r owner mode < <(stat -c '%u %a' -- "$1")
  [ "$owner" = "$(id -u)" ] && (( (8#$mode & 8#022) == 0 ))
}
