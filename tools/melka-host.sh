#!/bin/sh
# melka-host.sh: the receiver MELKA as the host's network software runs it,
# with the options of the system's own choosing. A line of eprogs.net has no
# room for options, so it names this script instead of MELKA:
#
#   /usr/local/bin/melka-host.sh 398 398
#
# and the host runs it from the BBS's own directory (the one that holds
# MELKA.CFG) as "melka-host.sh <packet directory>TEMP398.NET .N", once per
# message. Cron runs it as "melka-host.sh --retry .N" in the same directory.
#
# The options come from the environment variable MELKA_OPTIONS when it is
# set (also when it is empty), else from the file MELKA.OPT (found in any
# case) in the directory MELKA runs in: the current one, or the one that
# leading "-C DIR" arguments give (each relative to the one before, as MELKA
# takes them); blank-separated words, lines that start with "#" left out.
# The words go to MELKA as they stand, behind the -C arguments and in front
# of the host's, without any expansion by the shell (no globbing, no
# variables), so a word cannot hold a blank. MELKA is taken from beside this
# script, else from the PATH. The script ends with MELKA's status (1 when
# MELKA could not be found, 64 for a -C without a directory).

set -u

case ${1:-} in
  --help)
    cat <<'EOF2'
usage: melka-host.sh [-C DIR] PACKET .N
       melka-host.sh [-C DIR] --retry .N
       melka-host.sh --help | --version

Runs the receiver MELKA as the host's network software runs the program that
eprogs.net names (a line "/usr/local/bin/melka-host.sh 398 398"), from the
BBS's own directory, which holds MELKA.CFG, with the options of this
system's choosing in front of the host's arguments: those of the environment
variable MELKA_OPTIONS when it is set, else the words of the file MELKA.OPT
in the directory MELKA runs in, the current one or the one -C DIR gives
(blank-separated, lines starting with # left out, no shell expansion).
MELKA is taken from beside this script, else from the PATH. From cron:
melka-host.sh -C DIR --retry .N.

Exit status: MELKA's status (see MELKA --help); 1 when MELKA could not be
found; 64 for a -C without a directory.
EOF2
    exit 0 ;;
  --version)
    echo "melka-host.sh (MELKA System) 6"
    exit 0 ;;
esac

here=$(dirname "$0")
if [ -x "$here/MELKA" ]; then
  melka=$here/MELKA
elif command -v MELKA >/dev/null 2>&1; then
  melka=$(command -v MELKA)
else
  echo "melka-host.sh: MELKA is neither beside this script nor on the PATH" >&2
  exit 1
fi

# The directory MELKA runs in, from the leading -C arguments, and how many
# arguments they are.
dir=.
lead=0
wants=
for arg in "$@"; do
  if [ -n "$wants" ]; then
    next=$arg
    wants=
  else
    case $arg in
      -C) wants=yes; lead=$((lead + 1)); continue ;;
      -C*) next=${arg#-C} ;;
      *) break ;;
    esac
  fi
  lead=$((lead + 1))
  case $next in
    '') ;;
    /*) dir=$next ;;
    *) dir=$dir/$next ;;
  esac
done
if [ -n "$wants" ]; then
  echo "melka-host.sh: -C needs a directory" >&2
  exit 64
fi

# The words of MELKA_OPTIONS, else of DIR's MELKA.OPT (found in any case).
if [ -n "${MELKA_OPTIONS+set}" ]; then
  options=$MELKA_OPTIONS
else
  options=
  for file in "$dir/MELKA.OPT" "$dir"/*; do
    case $(basename "$file" | tr '[:lower:]' '[:upper:]') in
      MELKA.OPT)
        if [ -f "$file" ]; then
          options=$(grep -v '^[[:space:]]*#' "$file" | tr '\r\n' '  ')
          break
        fi ;;
    esac
  done
fi

# The options go in behind the -C arguments (MELKA takes those first only).
set -f
at=0
for arg in "$@"; do
  [ "$at" -eq 0 ] && set --
  # shellcheck disable=SC2086  # the options are split into words on purpose
  [ "$at" -eq "$lead" ] && set -- "$@" $options
  set -- "$@" "$arg"
  at=$((at + 1))
done
# shellcheck disable=SC2086
[ "$at" -eq "$lead" ] && set -- "$@" $options
exec "$melka" "$@"
