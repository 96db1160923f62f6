#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each
# fuzzer, and the Windows program with its tests under Wine.
#
# Every test has a time limit of its own (TIMEOUT, set where it is added);
# --timeout is the limit of any test that would come without one.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every group: the stages below build and run everything, the Debian
# package and the Windows installer included.
scripts/setup.sh run display test windows package

# The tests are turned on here: scripts/start.sh makes build/ without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVLEK_BUILD_TESTS=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVLEK_SANITIZE=ON \
  -DTOVLEK_BUILD_TESTS=ON
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --timeout 300

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVLEK_FUZZ=ON -DTOVLEK_BUILD_GUI=OFF -DTOVLEK_BUILD_TESTS=OFF
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure --timeout 300

# The Windows program and its tests, cross-built and run under Wine.
scripts/test-windows.sh
