#!/usr/bin/env bash
# End-to-end run of the installed engine: "cmake --install" of the build tree into a temporary
# root, a registry and run folder of the test's own, a configuration made with twcfg holding
# one ping of 127.0.0.1, and the service supervisor started as an administrator would. The
# ping's result must reach result.dat, the activity log and a LOGA request file in Sys/Not,
# and Ctrl-C (SIGINT to the foreground process group) must stop service and kernel cleanly.
#
# usage: EndToEnd_test.sh BUILD_DIR. Exit 0 pass, 1 fail, 77 skipped (not root: no ICMP).
set -uo pipefail

build=${1:?usage: EndToEnd_test.sh BUILD_DIR}
skip=77
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the ping check needs root (ICMP sockets)"
  [ "${CI:-}" = true ] && exit 1
  exit $skip
fi

tmp=$(mktemp -d /tmp/tw-endtoend-XXXXXX)
root=$tmp/root
service_pid=
failures=0

cleanup() {
  if [ -n "$service_pid" ]; then
    kill -KILL -- "-$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Polls every 100 ms until the command succeeds or the seconds are up.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge "$end" ] && return 1
    sleep 0.1
  done
}

# ---- Install ---------------------------------------------------------------------------------
if ! cmake --install "$build" --prefix "$root" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
for program in kvstwkrn kvstwsvc twcfg; do
  [ -x "$root/Program/$program" ] || fail "Program/$program not installed"
done
for folder in Configuration Logs Sys/Not Sys/Res Sys/Act Sys/Ctrl Sys/tmp Sys/Tpl/Web Sys/Os \
  web scripts "Report Definitions"; do
  [ -d "$root/$folder" ] || fail "folder $folder not installed"
done
for folder in Sys/Not Configuration; do
  mode=$(stat -c %a "$root/$folder")
  [ "$mode" = 750 ] || fail "$folder has mode $mode, not 750"
done
[ $failures -eq 0 ] || exit 1

# ---- Registry, run folder, configuration -------------------------------------------------------
export TARROWIND_REGISTRY=$tmp/registry.reg
export TARROWIND_RUNDIR=$tmp/run
mkdir -m 0750 "$TARROWIND_RUNDIR"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]\n"Engine0"="EndToEnd"\n"Engine0Root"="%s/"\n' \
  "$root" >"$TARROWIND_REGISTRY"

cat >"$tmp/tree.ini" <<'EOF'
[Nodes 1]
ID=1
Name=EndToEnd
Type=1
ParentID=0

[Nodes 2]
ID=2
Name=Loopback ping
Type=10
ParentID=1
ScanInterval=300
Text5=127.0.0.1
Text7=2000
EOF
"$root/Program/twcfg" init EndToEnd >/dev/null || { echo "FAIL: twcfg init"; exit 1; }
"$root/Program/twcfg" import "$tmp/tree.ini" || { echo "FAIL: twcfg import"; exit 1; }

# ---- Run -------------------------------------------------------------------------------------
# A process group of its own, as a terminal gives the foreground job.
setsid "$root/Program/kvstwsvc" >"$tmp/service.log" 2>&1 &
service_pid=$!
started=$SECONDS

result_ok() { grep -q '^2=1||.*||Reply from 127\.0\.0\.1, time=\[[0-9]*ms\], TTL=\[[0-9]*\]$' \
  "$root/Sys/Res/result.dat" 2>/dev/null; }
activity_ok() { grep -q '||\[Loopback ping\] : Reply from 127\.0\.0\.1, time=' \
  "$root/Sys/Act/actlog.dat" 2>/dev/null; }
# The logging queue thread claims request files on its timer: look often, keep what was seen.
request_seen=
request_ok() {
  if [ -z "$request_seen" ]; then
    local file
    for file in "$root"/Sys/Not/LOGA*.REQ; do
      [ -f "$file" ] || continue
      if grep -q '^Entry=[0-9]*|[^|]*|2|Loopback ping|10|ICMP Ping|1|Success|0|Reply from 127\.0\.0\.1' \
        "$file" 2>/dev/null; then
        request_seen=$file
      fi
    done
  fi
  [ -n "$request_seen" ]
}
all_seen() {
  request_ok
  result_ok && activity_ok && [ -n "$request_seen" ]
}

if ! wait_for 60 all_seen; then
  result_ok || fail "no success of the ping in result.dat"
  activity_ok || fail "no activity line of the ping in actlog.dat"
  [ -n "$request_seen" ] || fail "no LOGA request file of the ping in Sys/Not"
  echo "--- result.dat"; cat "$root/Sys/Res/result.dat" 2>/dev/null
  echo "--- actlog.dat"; cat "$root/Sys/Act/actlog.dat" 2>/dev/null
  echo "--- Sys/Not"; ls -l "$root/Sys/Not"
fi
kill -0 "$service_pid" 2>/dev/null || fail "the service ended by itself"

# ---- Stop ------------------------------------------------------------------------------------
# The kernel takes a stop from 20 s after its start, then has 16 s; the service waits 15 s more.
# A stop sent earlier is held by the kernel while the service's wait runs, which can end in a
# kill: send it once the kernel's hold is over, as this test is about a clean stop.
while [ $((SECONDS - started)) -lt 25 ]; do sleep 0.5; done
kill -INT -- "-$service_pid"
stop_sent=$SECONDS
service_ended() { ! kill -0 "$service_pid" 2>/dev/null; }
if wait_for $((20 + 16 + 15 + 10)) service_ended; then
  wait "$service_pid"
  status=$?
  service_pid_done=$service_pid
  service_pid=
  [ "$status" -eq 0 ] || fail "the service ended with exit code $status"
  echo "stopped $((SECONDS - stop_sent)) s after Ctrl-C, $((SECONDS - started)) s after the start"
  if pgrep -g "$service_pid_done" >/dev/null; then
    fail "processes of the engine still run: $(pgrep -a -g "$service_pid_done")"
  fi
  grep -q '^\[S\] Service STOPPED\.' "$tmp/service.log" || fail "no \"[S] Service STOPPED.\""
  grep -q 'Process \[kvstwkrn.exe\] stopped' "$tmp/service.log" || fail "the kernel was not stopped"
  [ ! -e "$TARROWIND_RUNDIR/KvsTwSvcX" ] || fail "the kernel's stop socket is left behind"
else
  fail "the service did not end after Ctrl-C"
fi

if [ $failures -ne 0 ]; then
  echo "--- service output"
  cat "$tmp/service.log"
  exit 1
fi
echo "PASS"
