#!/usr/bin/env bash
# setup-host.sh on a fresh engine root (no databases yet) and on one with databases: it
# succeeds, gives the folders and the databases to the group, and a second run changes nothing.
set -uo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/setup-host.sh
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: setup-host.sh needs root"
  exit 77
fi
tmp=$(mktemp -d)
group=twsetup$$
cleanup() {
  flock /tmp/tarrowind-test-accounts.lock groupdel "$group" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export TARROWIND_REGISTRY=$tmp/etc/registry.reg
mkdir -p "$tmp/root/Configuration" "$tmp/root/Logs" "$tmp/etc"
printf 'REGEDIT4\n' >"$TARROWIND_REGISTRY"

flock /tmp/tarrowind-test-accounts.lock bash "$script" "$tmp/root" "$group" ||
  fail "a fresh root without databases"
[ "$(stat -c '%G %a' "$tmp/root/Logs")" = "$group 2750" ] || fail "Logs: $(stat -c '%G %a' "$tmp/root/Logs")"
[ "$(stat -c '%G %a' "$TARROWIND_REGISTRY")" = "$group 640" ] || fail "the registry file"

touch "$tmp/root/Logs/Stats.mdb" "$tmp/root/Configuration/Config.mdb" \
  "$tmp/root/Configuration/Config.mdb.secrets"
chmod 0600 "$tmp/root/Logs/Stats.mdb"
# A companion that an earlier set-up or a copy left open to the group is closed again.
chgrp "$group" "$tmp/root/Configuration/Config.mdb.secrets" 2>/dev/null
chmod 0640 "$tmp/root/Configuration/Config.mdb.secrets"
for run in first second; do
  flock /tmp/tarrowind-test-accounts.lock bash "$script" "$tmp/root" "$group" ||
    fail "the $run run over a root with databases"
  for db in Logs/Stats.mdb Configuration/Config.mdb; do
    [ "$(stat -c '%G %a' "$tmp/root/$db")" = "$group 640" ] || fail "$db after the $run run"
  done
  secrets=$tmp/root/Configuration/Config.mdb.secrets
  [ "$(stat -c '%U %G %a' "$secrets")" = "root root 600" ] ||
    fail "the secrets companion after the $run run: $(stat -c '%U %G %a' "$secrets")"
done
echo PASS
