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
# set (also when it is empty), else from the file MELKA.OPT in the current
# directory (found in any case): blank-separated words, lines that start with
# "#" left out. The words go to MELKA as they stand, in front of the host's
# arguments, without any expansion by the shell (no globbing, no variables),
# so a word cannot hold a blank. MELKA is taken from beside this script,
# else from the PATH. The script ends with MELKA's status (1 when MELKA could
# not be found).

set -u

case ${1:-} in
  --help)
    cat <<'EOF2'
usage: melka-host.sh PACKET .N
       melka-host.sh --retry .N
       melka-host.sh --help | --version

Runs the receiver MELKA as the host's network software runs the program that
eprogs.net names (a line "/usr/local/bin/melka-host.sh 398 398"), from the
BBS's own directory, which holds MELKA.CFG, with the options of this
system's choosing in front of the host's arguments: those of the environment
variable MELKA_OPTIONS when it is set, else the words of the file MELKA.OPT
in the current directory (blank-separated, lines starting with # left out,
no shell expansion). MELKA is taken from beside this script, else from the
PATH. From cron: melka-host.sh --retry .N.

Exit status: MELKA's status (see MELKA --help); 1 when MELKA could not be
found.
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

if [ -n "${MELKA_OPTIONS+set}" ]; then
  options=$MELKA_OPTIONS
else
  options=
  for file in MELKA.OPT melka.opt Melka.opt; do
    if [ -f "$file" ]; then
      options=$(grep -v '^[[:space:]]*#' "$file" | tr '\r\n' '  ')
      break
    fi
  done
fi

set -f
# shellcheck disable=SC2086  # the options are split into words on purpose
exec "$melka" $options "$@"
