#!/bin/sh
# melka-hook.sh: hands one incoming packet to the receiver MELKA, as a
# mailer hook or a cron job runs it.
#
#   melka-hook.sh SYSTEM_DIR PACKET_DIR PACKET
#
# SYSTEM_DIR  the directory that holds MELKA.CFG; MELKA runs there.
# PACKET_DIR  the network's packet directory (the one that holds P398.NET,
#             BBSDATA.IND and BBSDATA.NET), absolute or relative to
#             SYSTEM_DIR. The receiver keeps its files in the directory of
#             the packet it is given, so the packet is moved there first.
# PACKET      the packet file as the mailer received it.
#
# The hook is for a packet that holds this system's messages alone (net-file
# messages of appNumber 398). After the run the packet is removed when MELKA
# ended with 0 and it holds no other message; one that holds any other mail
# (the host's notices, other programs' messages) is never removed: it is
# kept aside in PACKET_DIR/KEPT/ with a line on standard error, for the
# host's mail software. On any other
# status it is kept aside in PACKET_DIR/KEPT/ (65: something in it was
# damaged or refused, see MELKA.LOG; 66: it could not be read; 75: a read or
# write failed, run it again later with this hook; 64 or 78: the set-up is
# wrong). The hook ends with MELKA's status: 66 as well, before anything is
# moved, when PACKET is not a regular file; 1 when it could not start MELKA.
# MELKA is taken from beside this script, else from the PATH, and run with
# the options of this system's choosing, as melka-host.sh runs it: the words
# of MELKA_OPTIONS when it is set (also when it is empty), else those of
# SYSTEM_DIR's MELKA.OPT (found in any case; lines that start with "#" left
# out), in front of the packet, without any expansion by the shell.

set -u

usage="usage: melka-hook.sh SYSTEM_DIR PACKET_DIR PACKET
       melka-hook.sh --help | --version"

case ${1:-} in
  --help)
    cat <<EOF
$usage

Hands one incoming packet to the receiver MELKA: moves PACKET into the
network's packet directory PACKET_DIR (absolute, or relative to SYSTEM_DIR)
under a name that is free there, and runs MELKA in SYSTEM_DIR, the directory
that holds MELKA.CFG. MELKA is taken from beside this script, else from the
PATH, with the options that melka-host.sh gives it: the words of the
environment variable MELKA_OPTIONS when it is set, else those of the file
MELKA.OPT in SYSTEM_DIR (blank-separated, lines starting with # left out, no
shell expansion), in front of the packet. On status 0 the packet is removed when it holds this system's
messages alone (net-file messages of appNumber 398); one that holds any
other mail is kept aside in PACKET_DIR/KEPT/, and so is a packet on any other
status, each with a line on standard error. A packet kept with 75 can be
handed to the hook again later, from where it was kept.

Exit status: MELKA's status (0 done; 65 something in the packet was damaged
or refused, see MELKA.LOG; 66 it could not be read; 75 a read or write failed,
run it again later; 64 or 78 the set-up is wrong); 66 as well, before anything
is moved, when PACKET is not a regular file; 1 a wrong command line, no packet
directory, or MELKA could not be found.
EOF
    exit 0 ;;
  --version)
    echo "melka-hook.sh (MELKA System) 6"
    exit 0 ;;
esac

if [ "$#" -ne 3 ]; then
  echo "$usage" >&2
  exit 1
fi
system_dir=$1
packet_dir=$2
packet=$3

here=$(dirname "$0")
if [ -x "$here/MELKA" ]; then
  melka=$(cd "$here" && pwd)/MELKA
elif command -v MELKA >/dev/null 2>&1; then
  melka=$(command -v MELKA)
else
  echo "melka-hook.sh: MELKA is neither beside this script nor on the PATH" >&2
  exit 1
fi

if [ ! -f "$packet" ]; then
  echo "melka-hook.sh: the packet $packet is missing or not a regular file" >&2
  exit 66
fi

# The packet's path from SYSTEM_DIR on, before changing there.
case $packet in
  /*) ;;
  *) packet=$(pwd)/$packet ;;
esac
cd "$system_dir" || exit 1
if [ ! -d "$packet_dir" ]; then
  echo "melka-hook.sh: no packet directory $packet_dir in $system_dir" >&2
  exit 1
fi

# A free name in the packet directory, so that no earlier packet is replaced
# and the packet is not taken for one of the directory's own files: names
# are found in any case there, so a name taken in another case is not free.
taken() {
  upper=$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]')
  case $upper in
    P*.NET | TEMP*.NET | MELKA* | EPROGS.NET | POLLDATA.MLK | BBSDATA.*) return 0 ;;
  esac
  ls -A "$packet_dir" | tr '[:lower:]' '[:upper:]' | grep -qxF -- "$upper"
}
name=$(basename "$packet")
target=$packet_dir/$name
if [ ! "$target" -ef "$packet" ]; then
  free=$name
  n=1
  while taken "$free"; do
    free=$n-$name
    n=$((n + 1))
  done
  target=$packet_dir/$free
  mv "$packet" "$target" || exit 1
fi

# The words of MELKA_OPTIONS, else of MELKA.OPT here (found in any case).
if [ -n "${MELKA_OPTIONS+set}" ]; then
  options=$MELKA_OPTIONS
else
  options=
  for file in MELKA.OPT ./*; do
    case $(basename "$file" | tr '[:lower:]' '[:upper:]') in
      MELKA.OPT)
        if [ -f "$file" ]; then
          options=$(grep -v '^[[:space:]]*#' "$file" | tr '\r\n' '  ')
          break
        fi ;;
    esac
  done
fi

set -f
# shellcheck disable=SC2086  # the options are split into words on purpose
"$melka" $options "$target"
status=$?
set +f

# The first message of a packet that is not one of this system's, as words
# for the sysop; nothing when every message is one. Each message is 24
# header bytes, then 2 x destCount bytes of list when destCount is 1 or
# more, then bodyLength bytes.
other_message() {
  size=$(wc -c <"$1")
  at=0
  while [ "$at" -lt "$size" ]; do
    if [ $((size - at)) -lt 24 ]; then
      echo "$((size - at)) bytes that are no whole message at byte $at"
      return
    fi
    # shellcheck disable=SC2046  # the twelve words of the header
    set -- "$1" $(od -A n -t u2 -v -j "$at" -N 24 "$1")
    kind=$6 app=$7 dest=$8 body=$((${11} + ${12} * 65536))
    if [ "$kind" -ne 27 ] || [ "$app" -ne 398 ]; then
      echo "a message of kind $kind (appNumber $app) at byte $at"
      return
    fi
    if [ "$dest" -gt 32767 ] || [ "$body" -gt 2147483647 ]; then
      echo "a message that cannot be framed at byte $at"
      return
    fi
    list=0
    [ "$dest" -ge 1 ] && list=$((2 * dest))
    at=$((at + 24 + list + body))
  done
}

other=
[ "$status" -eq 0 ] && other=$(other_message "$target")
if [ "$status" -eq 0 ] && [ -z "$other" ]; then
  rm -f "$target"
else
  mkdir -p "$packet_dir/KEPT" || exit "$status"
  kept=$packet_dir/KEPT/$(basename "$target")
  n=1
  while [ -e "$kept" ]; do
    kept=$packet_dir/KEPT/$n-$(basename "$target")
    n=$((n + 1))
  done
  case $kept in
    /*) shown=$kept ;;
    *) shown=$(pwd)/$kept ;;
  esac
  if [ -n "$other" ]; then
    mv "$target" "$kept" &&
      echo "melka-hook.sh: the packet holds other mail than this system's ($other); it is kept as $shown for the host's mail software" >&2
  else
    mv "$target" "$kept" && echo "melka-hook.sh: MELKA ended with status $status; the packet is kept as $shown" >&2
  fi
fi
exit "$status"
