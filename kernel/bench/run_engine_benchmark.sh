#!/usr/bin/env bash
# Installs the engine of a build tree (configured with -DTARROWIND_BENCHMARKS=ON, built with
# kernel_engine_benchmark) into a temporary root for each size and runs the engine benchmark on
# it. Prints the figures of every run after the machine's core count and load.
#
# usage: run_engine_benchmark.sh BUILD_DIR [--load] [--large] [--warmup S] [--window S]
#        [--ping-threads N] [N ...]
#        (default sizes 1200 5000 10000; --large adds 20000 50000 100000, whose checks ping
#        addresses of 127.1.0.0/16 and 127.2.0.0/16; needs root)
set -uo pipefail

build=${1:?usage: run_engine_benchmark.sh BUILD_DIR [--load] [--large] [--warmup S] [--window S] [N ...]}
shift
extra=()
sizes=()
large=0
while [ $# -gt 0 ]; do
  case $1 in
    --load) extra+=(--load) ;;
    --large) large=1 ;;
    --warmup | --window | --ping-threads) extra+=("$1" "$2"); shift ;;
    *) sizes+=("$1") ;;
  esac
  shift
done
[ ${#sizes[@]} -gt 0 ] || [ $large = 1 ] || sizes=(1200 5000 10000)
[ $large = 0 ] || sizes+=(20000 50000 100000)
program=$build/kernel/bench/kernel_engine_benchmark
[ -x "$program" ] || { echo "no $program: build kernel_engine_benchmark first"; exit 1; }

echo "cores: $(nproc); $(uptime)"
for n in "${sizes[@]}"; do
  root=$(mktemp -d /tmp/tw-enginebench-XXXXXX)
  if ! cmake --install "$build" --prefix "$root" >"$root.install.log" 2>&1; then
    cat "$root.install.log"
    exit 1
  fi
  "$program" --root "$root" --checks "$n" "${extra[@]}"
  echo "uptime after the run: $(uptime)"
  echo
  rm -rf "$root" "$root.install.log"
done
