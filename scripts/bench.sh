#!/usr/bin/env bash
# Builds the program and the benchmarks with optimisation and runs them all;
# prints the figures as Markdown tables. BENCH_ROUNDS sets the start-up runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVLEK_BUILD_BENCH=ON \
  -DTOVLEK_BUILD_TESTS=OFF
cmake --build build-bench
/usr/bin/python3 bench/run.py build-bench
