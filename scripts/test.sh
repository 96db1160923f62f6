#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each
# fuzzer, and the Windows program with its tests under Wine.
#
# Every test has a time limit of its own (TIMEOUT, set where it is added);
# --timeout is the limit of any test that would come without one.
#
# A stage that fails does not keep the later ones from running: each runs,
# and the command fails at the end, naming the stages that failed. (A test
# that skips is no failure.)
set -euo pipefail
cd "$(dirname "$0")/.."
# Every group: the stages below build and run everything, the Debian
# package and the Windows installer included.
scripts/setup.sh run display test windows package

plain() {
  # The tests are turned on here: scripts/start.sh makes build/ without them.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVLEK_BUILD_TESTS=ON
  cmake --build build
  ctest --test-dir build --output-on-failure --timeout 300
}

sanitized() {
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVLEK_SANITIZE=ON \
    -DTOVLEK_BUILD_TESTS=ON
  cmake --build build-sanitize
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure --timeout 300
}

fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVLEK_FUZZ=ON -DTOVLEK_BUILD_GUI=OFF -DTOVLEK_BUILD_TESTS=OFF
  cmake --build build-fuzz
  ctest --test-dir build-fuzz --output-on-failure --timeout 300
}

# The Windows program and its tests, cross-built and run under Wine.
windows() {
  scripts/test-windows.sh
}

failed=()
for stage in plain sanitized fuzz windows; do
  echo "== test.sh: stage $stage"
  # A subshell of its own, outside any condition, so that set -e ends the
  # stage at its first failing command.
  set +e
  (set -e; "$stage")
  status=$?
  set -e
  [ "$status" -eq 0 ] || failed+=("$stage (exit $status)")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: failed stages: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: every stage passed"
