#!/usr/bin/env bash
# Builds the program and the benchmarks with optimisation and runs them all;
# prints the figures as Markdown tables. Tovlek.exe's start-up is timed under
# Wine as well. BENCH_ROUNDS sets the start-up runs; BENCH_ONLY=windows-start-up
# builds and runs only what the start-up of Tovlek.exe under Wine needs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run test windows
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVLEK_BUILD_BENCH=ON \
  -DTOVLEK_BUILD_TESTS=OFF
if [ "${BENCH_ONLY:-}" = windows-start-up ]; then
  cmake --build build-bench --target mapwatch
else
  cmake --build build-bench
fi
# The Windows program and its floor, for their start-up under Wine.
cmake -S . -B build-bench-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTOVLEK_BUILD_BENCH=ON -DTOVLEK_BUILD_TESTS=OFF -DTOVLEK_BUILD_GUI=ON
cmake --build build-bench-windows
/usr/bin/python3 bench/run.py build-bench build-bench-windows
