#!/bin/bash
# Opens an installed engine root to the desktop users of one group: the report builder and
# the desktop tools, run by a member, read the configuration without its secrets and the
# statistical database. Makes the system group when missing, then gives the root's
# Configuration and Logs folders, the databases in them and the registry file to root and
# that group. The secrets companion of the configuration ("Config.mdb.secrets": the accounts
# and passwords of the checks and servers, communities, database passwords) stays root's
# alone. Run as root; running it again changes nothing.
#
#   setup-host.sh ROOT [GROUP]    GROUP defaults to "tarrowind"
#
# The registry file is $TARROWIND_REGISTRY, default /etc/tarrowind/registry.reg.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: setup-host.sh ROOT [GROUP]" >&2
  exit 2
fi
root=${1%/}
group=${2:-tarrowind}
if [ "$(id -u)" -ne 0 ]; then
  echo "setup-host.sh: run as root" >&2
  exit 1
fi
if [ ! -d "$root" ]; then
  echo "setup-host.sh: no engine root at $root" >&2
  exit 1
fi

getent group "$group" >/dev/null || groupadd --system "$group"

# Folders: members enter and read, new files take the group (set-group-ID), no one else.
for folder in "$root/Configuration" "$root/Logs"; do
  mkdir -p "$folder"
  chown root:"$group" "$folder"
  chmod 2750 "$folder"
done

# The databases with their write-ahead files; other files of the folders keep their modes.
shopt -s nullglob
for file in "$root"/Configuration/*.mdb "$root"/Configuration/*.mdb-wal \
            "$root"/Configuration/*.mdb-shm "$root"/Logs/Stats.mdb "$root"/Logs/Stats.mdb-wal \
            "$root"/Logs/Stats.mdb-shm; do
  # A fresh root has no statistics file yet: the writer makes it with these modes.
  [ -e "$file" ] || continue
  chown root:"$group" "$file"
  chmod 0640 "$file"
done

# The secrets companions and their journals: root only, whatever they were before.
for file in "$root"/Configuration/*.secrets "$root"/Configuration/*.secrets-journal; do
  chown root:root "$file"
  chmod 0600 "$file"
done

registry=${TARROWIND_REGISTRY:-/etc/tarrowind/registry.reg}
if [ -f "$registry" ]; then
  chown root:"$group" "$registry"
  chmod 0640 "$registry"
  # The folder must let members reach the file.
  folder=$(dirname "$registry")
  mode=$(stat -c %a "$folder")
  if [ $((8#$mode & 8#050)) -ne $((8#050)) ] && [ $((8#$mode & 8#005)) -ne $((8#005)) ]; then
    chgrp "$group" "$folder"
    chmod g+rx "$folder"
  fi
fi
