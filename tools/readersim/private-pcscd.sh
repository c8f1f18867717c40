#!/bin/sh
# Runs a pcscd of our own in the foreground, in a mount namespace of its own,
# so that the machine's pcscd, its socket and its readers stay untouched.
#
#   private-pcscd.sh WORKDIR READER_CONF [pcscd options...]
#
# WORKDIR/run takes the place of /run/pcscd: clients reach this pcscd with
# PCSCLITE_CSOCK_NAME=WORKDIR/run/pcscd.comm. An empty WORKDIR/drivers hides
# the installed USB drivers, so pcscd serves only the readers of READER_CONF.
# Needs root (or a user namespace that allows mounts). The script becomes
# pcscd: stopping its process stops the daemon. READERSIM_PCSCD_PRELOAD, when
# set, is preloaded into pcscd alone (the sanitizer runtime of an instrumented
# driver).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 WORKDIR READER_CONF [pcscd options...]" >&2
  exit 2
fi
mkdir -p "$1"
work=$(cd "$1" && pwd)
conf=$2
shift 2
mkdir -p "$work/run" "$work/drivers"
exec unshare --mount --propagation private -- /bin/sh -c '
  set -eu
  work=$1; conf=$2; shift 2
  if [ -d /run/pcscd ]; then
    mount --bind "$work/run" /run/pcscd
  else
    # Nothing to cover: a private /run gives pcscd the folder it expects
    # without creating it on the machine.
    mount -t tmpfs -o mode=0755 readersim /run
    mkdir /run/pcscd
    mount --bind "$work/run" /run/pcscd
  fi
  if [ -d /usr/lib/pcsc/drivers ]; then
    mount --bind "$work/drivers" /usr/lib/pcsc/drivers
  fi
  if [ -n "${READERSIM_PCSCD_PRELOAD:-}" ]; then
    # A driver built with AddressSanitizer needs its runtime loaded first,
    # and pcscd itself is not built with it; leaks are pcscd'"'"'s own then.
    export LD_PRELOAD="$READERSIM_PCSCD_PRELOAD"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  fi
  exec pcscd --foreground --config "$conf" "$@"
' private-pcscd "$work" "$conf" "$@"
