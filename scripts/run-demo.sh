#!/usr/bin/env bash
# Runs a demonstration engine on this machine: installs what is needed, builds (Release, in
# build-demo/), installs into demo-root/ with a registry and run folder of its own, creates a
# configuration that pings 127.0.0.1 and ::1 plus a folder with a reversed ping of 127.0.0.1
# (a check that fails without any traffic leaving the machine), and runs the service
# supervisor in the foreground. With the defaults of a new configuration the engine writes the
# text log and the statistical database in demo-root/Logs and the web pages in demo-root/web.
# Ctrl-C stops the engine.
#
# Run as root on Debian 12 from anywhere in the checkout. TARROWIND_DEMO_SKIP_DEPS=1 skips the
# package installation on a second run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ "$(id -u)" -ne 0 ]; then
  echo "run-demo.sh: run as root (it installs packages and sends ICMP echo requests)" >&2
  exit 1
fi

build=$top/build-demo
root=$top/demo-root
program=$root/Program

# ---- Packages, build, install --------------------------------------------------------------
if [ "${TARROWIND_DEMO_SKIP_DEPS:-0}" != 1 ]; then
  echo "== Installing the packages the build needs"
  bash scripts/install-deps.sh --build-only
fi

echo "== Building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARROWIND_SANITIZE= -DTARROWIND_BENCHMARKS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarrowind_installed

echo "== Installing into $root"
TARROWIND_NO_HOST_SETUP=1 cmake --install "$build" --prefix "$root" >/dev/null

# ---- Private registry and run folder -------------------------------------------------------
export TARROWIND_REGISTRY=$root/registry.reg
export TARROWIND_RUNDIR=$root/run
mkdir -p "$TARROWIND_RUNDIR"
chmod 0750 "$TARROWIND_RUNDIR"

# A registry text value: backslash and double quote escaped.
reg_text() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }

# The engine writes its other settings back with their defaults on the first start; a registry
# that names another root (a checkout that moved) starts afresh.
root_value="\"Engine0Root\"=\"$(reg_text "$root/")\""
if [ ! -f "$TARROWIND_REGISTRY" ] || ! grep -qixF "$root_value" "$TARROWIND_REGISTRY"; then
  umask_saved=$(umask)
  umask 077
  {
    echo "REGEDIT4"
    echo
    echo "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]"
    echo "\"Engine0\"=\"$(reg_text "Demo")\""
    echo "$root_value"
  } >"$TARROWIND_REGISTRY"
  umask "$umask_saved"
fi

# ---- Configuration -------------------------------------------------------------------------
# Each run puts the demonstration tree back in place (the import replaces the whole tree; the
# settings keep their defaults). Check every 30 seconds, a reply within 1000 ms succeeds.
if [ ! -f "$root/Configuration/Config.mdb" ]; then
  "$program/twcfg" init Demo
fi
demo_ini=$root/Configuration/demo.ini
cat >"$demo_ini" <<'EOF'
; The demonstration tree: two pings that succeed and, in a folder of its own, a ping whose
; result is reversed, so that a reply counts as a failure.
[Nodes 1]
ID=1
Name=Demo
Type=1
ParentID=0
Position=0

[Nodes 2]
ID=2
Name=Ping 127.0.0.1
Type=10
ParentID=1
Position=0
ScanInterval=30
Text5=127.0.0.1
Text7=1000

[Nodes 3]
ID=3
Name=Ping ::1
Type=10
ParentID=1
Position=1
ScanInterval=30
Text5=::1
Text7=1000

[Nodes 4]
ID=4
Name=Reversed
Type=1
ParentID=1
Position=2

[Nodes 5]
ID=5
Name=Ping 127.0.0.1 reversed
Type=10
ParentID=4
Position=0
ScanInterval=30
ReverseResult=1
Text5=127.0.0.1
Text7=1000
EOF
"$program/twcfg" import "$demo_ini"
"$program/twcfg" check

# ---- Run -----------------------------------------------------------------------------------
cat <<EOF
== Starting the engine (Ctrl-C stops it; the kernel takes stop requests 20 s after its start)
   results:       $root/Sys/Res/result.dat
   activity log:  $root/Sys/Act/actlog.dat
   requests:      $root/Sys/Not
   text log:      $root/Logs/Log.txt
   statistics:    $root/Logs/Stats.mdb (SQLite: sqlite3 $root/Logs/Stats.mdb 'SELECT * FROM ReportData')
   web pages:     $root/web (serve them, e.g. python3 -m http.server --bind 127.0.0.1
                  --directory $root/web 8080, and open http://127.0.0.1:8080/main.htm)
EOF
exec "$program/kvstwsvc"
