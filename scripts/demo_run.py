"""Runs the demo installation: a private pcscd with a virtual reader, the demo card inserted, the
manager on the current display. With --screenshot FILE it waits until the window shows the demo
token, selects the page named by --page (if any), saves a screenshot and closes the manager;
otherwise it waits until the user closes it. Everything it started is stopped when it ends.

    demo_run.py INSTALL_DIR LAB_CTL TOKEN_LABEL [--screenshot FILE [--page TITLE]]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import tavro_driver as driver  # noqa: E402


def take_screenshot(process, label, output, page):
    window = driver.Window(process.pid)
    if not window.wait_for_label_starting(label, timeout=60):
        print(f"demo: the window never showed {label!r}; it shows {window.labels()}", file=sys.stderr)
        return 1
    if page and not window.select_tab(page):
        print(f"demo: no page {page!r}; the pages are {window.tabs()}", file=sys.stderr)
        return 1
    time.sleep(1.0)  # let the toolkit finish drawing
    driver.screenshot(output)
    print(f"demo: screenshot written to {output}")
    return 0


def main():
    install, lab_ctl, label = sys.argv[1:4]
    options = dict(zip(sys.argv[4::2], sys.argv[5::2]))
    screenshot = options.get("--screenshot")
    page = options.get("--page")
    lab = driver.Lab(lab_ctl)
    process = None
    try:
        lab.insert(0)
        process = driver.start(install, lab.environment())
        if screenshot:
            status = take_screenshot(process, label, screenshot, page)
            if driver.stop(process) != 0:
                print("demo: the manager did not close cleanly", file=sys.stderr)
                status = 1
            return status
        for line in process.stdout:
            sys.stdout.write(line.decode(errors="replace"))
        return process.wait()
    finally:
        if process:
            driver.stop(process)
        lab.close()


if __name__ == "__main__":
    sys.exit(main())
