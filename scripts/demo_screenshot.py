"""Starts the demo installation on the current (virtual) display, waits until the window shows
`expected`, writes a screenshot and closes the program as a user would."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import tavro_driver as driver  # noqa: E402


def main():
    install, output, expected = sys.argv[1], sys.argv[2], sys.argv[3]
    process = driver.start(install)
    try:
        window = driver.Window(process.pid)
        if not window.wait_for_label(expected, timeout=60):
            print(f"demo: the window never showed {expected!r}; it shows {window.labels()}", file=sys.stderr)
            return 1
        time.sleep(1.0)  # let the toolkit finish drawing
        driver.screenshot(output)
    finally:
        status = driver.stop(process)
    if status != 0:
        print(f"demo: the program ended with status {status}", file=sys.stderr)
        return 1
    print(f"demo: screenshot written to {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
