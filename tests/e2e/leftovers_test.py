"""Fails when a process that the end-to-end tests started is still running.

Usage: leftovers_test.py OWNER. The tests run with TOVLEK_E2E_OWNER=OWNER in
their environment (OWNER is the build folder), and everything they start
inherits it, so this finds exactly their processes and nobody else's: not
those of the tests of another build running at the same time.
"""

import sys
import time

import processes

NAME = "TOVLEK_E2E_OWNER"


def main():
    owner = sys.argv[1]
    # Give processes that were told to stop a moment to go.
    deadline = time.monotonic() + 5.0
    while processes.marked(NAME, owner) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = [processes.describe(pid) for pid in processes.marked(NAME, owner)]
    if left:
        print("Still running after the end-to-end tests:")
        for line in left:
            print("  " + line)
        return 1
    print("No process of the end-to-end tests is left.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
