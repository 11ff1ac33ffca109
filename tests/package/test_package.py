"""The Debian package on this machine: built by scripts/package, installed with dpkg, the program
started through `tavro-manager` on the PATH with the test token module where the README says and a
card in the PC/SC lab, read through the accessibility bus, then purged; nothing of it may remain.

dpkg is machine-wide, so the test holds a lock against other copies of itself (other clones), never
touches an installation it did not make, and cleans up in every case: in a `finally`, before the
CTest time-out, and at its next start when a run was killed half-way (a marker file tells)."""

import configparser
import contextlib
import fcntl
import gzip
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import tavro_driver as driver  # noqa: E402

PACKAGE = "tavro-manager"
INSTALL_DIR = "/opt/quorvel/tavro"
VENDOR_DIR = "/opt/quorvel"
MODULE = os.path.join(INSTALL_DIR, "DLLs", "libtlxcryptoki.so")
LAUNCHER = os.path.join(INSTALL_DIR, "bin", "tavro-manager")
LINK = "/usr/bin/tavro-manager"
DESKTOP_FILE = "/usr/share/applications/tavro-manager.desktop"
METAINFO_FILE = "/usr/share/metainfo/com.quorvel.tavro_manager.metainfo.xml"
SCREENSHOT_DIR = "/usr/share/tavro-manager"
SCREENSHOT = os.path.join(SCREENSHOT_DIR, "screenshots", "token.png")
MAN_PAGE = "/usr/share/man/man1/tavro-manager.1.gz"
DOC_DIR = "/usr/share/doc/tavro-manager"
OVERRIDES = "/usr/share/lintian/overrides/tavro-manager"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
PNG_ICONS = {size: f"/usr/share/icons/hicolor/{size}x{size}/apps/tavro-manager.png" for size in ICON_SIZES}
SVG_ICON = "/usr/share/icons/hicolor/scalable/apps/tavro-manager.svg"
# Everything the package puts on the machine, by name: none of it may be there before or after.
OWN_PATHS = [INSTALL_DIR, LINK, DESKTOP_FILE, METAINFO_FILE, SCREENSHOT_DIR, MAN_PAGE, DOC_DIR, OVERRIDES, SVG_ICON, *PNG_ICONS.values()]
CATALOGS = ("fr", "es", "pt_BR", "pt", "it", "ro", "pl", "ru")

LOCK = "/run/lock/tavro-package-test.lock"
# Written before the installation, removed after the full clean-up: its presence at the start means
# that an earlier run of this test was killed while the package was on the machine.
MARKER = "/var/tmp/tavro-package-test.installed"

LABEL = "Tavro Package Card"
# The CTest time-out is 600 s: the build gets most of it (two to three minutes on an idle machine),
# and the installation part has to end in time to clean up.
BUILD_TIMEOUT = 420
BUDGET = 560


def run(args, timeout=120, check=True, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({result.returncode}):\n{result.stdout}")
    return result


def dpkg(*args, timeout=120):
    """dpkg, waiting while another dpkg or apt holds the package database."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    deadline = time.monotonic() + timeout
    while True:
        result = run(["dpkg", *args], timeout=timeout, check=False, env=env)
        locked = result.returncode != 0 and "lock" in result.stdout and "by another process" in result.stdout
        if not locked or time.monotonic() > deadline:
            break
        time.sleep(2)
    if result.returncode != 0:
        raise AssertionError(f"dpkg {' '.join(args)} failed ({result.returncode}):\n{result.stdout}")
    return result.stdout


def package_status():
    """dpkg's status of the package ('' when dpkg does not know it)."""
    result = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check=False)
    return result.stdout.strip() if result.returncode == 0 else ""


def known_to_dpkg():
    status = package_status()
    return bool(status) and not status.endswith("not-installed")


@contextlib.contextmanager
def machine_lock(timeout):
    """Held while the package is on the machine: one copy of this test at a time, whatever clone.
    The lock file goes when the lock is given up; a holder checks that the file it locked is still
    the one in place."""
    deadline = time.monotonic() + timeout
    while True:
        lock = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(lock)
            if time.monotonic() > deadline:
                raise AssertionError(f"another package test held {LOCK} for {timeout:.0f} s")
            time.sleep(1)
            continue
        try:
            current = os.stat(LOCK)
        except FileNotFoundError:
            current = None
        if current and current.st_ino == os.fstat(lock).st_ino:
            break
        os.close(lock)
    try:
        yield
    finally:
        os.remove(LOCK)
        os.close(lock)


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def remove_own_leftovers(vendor_dir_existed):
    """Purges the package and removes what an interrupted run may have left (only ever called when
    none of it was on the machine before this test's installation)."""
    if os.path.lexists(MODULE):
        os.remove(MODULE)
    if known_to_dpkg():
        dpkg("--purge", PACKAGE)
    if os.path.lexists(INSTALL_DIR):
        shutil.rmtree(INSTALL_DIR, ignore_errors=True)
    if not vendor_dir_existed and os.path.isdir(VENDOR_DIR) and not os.listdir(VENDOR_DIR):
        os.rmdir(VENDOR_DIR)


class Package(unittest.TestCase):
    def setUp(self):
        self.started = time.monotonic()
        self.source = os.environ["TAVRO_SOURCE_DIR"]
        self.build = os.environ["TAVRO_PACKAGE_BUILD_DIR"]
        self.root = tempfile.mkdtemp(prefix="tavro-package-")
        self.process = None
        self.lab = None

    def tearDown(self):
        if self.process:
            driver.stop(self.process)
        if self.lab:
            self.lab.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def left(self):
        return BUDGET - (time.monotonic() - self.started)

    # --- steps ------------------------------------------------------------------------------

    def build_package(self):
        log_path = os.path.join(self.root, "package.log")
        with open(log_path, "w") as log:
            # A session of its own, so that a time-out stops the compilers too.
            build = subprocess.Popen([os.path.join(self.source, "scripts", "package"), self.build],
                                     stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
            try:
                out, _ = build.communicate(timeout=BUILD_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(build.pid, signal.SIGKILL)
                build.communicate()
                out = None
        with open(log_path) as log:
            tail = log.read()[-6000:]
        if out is None:
            self.fail(f"scripts/package took more than {BUILD_TIMEOUT} s:\n{tail}")
        if build.returncode != 0:
            self.fail(f"scripts/package failed ({build.returncode}):\n{tail}")
        deb = out.strip().splitlines()[-1]
        self.assertTrue(deb.endswith(".deb") and os.path.isfile(deb), out)
        print(f"built {deb} in {time.monotonic() - self.started:.0f} s", file=sys.stderr)
        return deb

    def check_deb(self, deb):
        fields = {}
        for name in ("Package", "Version", "Section", "Maintainer", "Depends", "Recommends", "Description"):
            fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertEqual(fields["Section"], "utils")
        self.assertIn("pcscd", fields["Recommends"])
        self.assertTrue(fields["Maintainer"])
        self.assertTrue(fields["Description"])
        # Dependencies computed from the program's libraries.
        for library in ("libwxgtk3.2", "libpcsclite1", "libssl3"):
            self.assertIn(library, fields["Depends"])
        contents = run(["dpkg-deb", "-c", deb]).stdout
        self.assertNotIn("libtlxcryptoki", contents, "the package must carry no token module")
        self.assertIn(f".{INSTALL_DIR}/DLLs/\n", contents)
        lintian = run(["lintian", deb], timeout=180, check=False).stdout
        errors = [line for line in lintian.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], lintian)
        return fields["Version"]

    def check_installed(self, version):
        self.assertEqual(package_status(), "install ok installed")
        for path in ("TavroManager", "bin/tavro-manager"):
            self.assertTrue(os.access(os.path.join(INSTALL_DIR, path), os.X_OK), path)
        for path in ("res/tavro_logo.jpg", "res/tavro_favico.ico",
                     *(f"locales/{lang}/Verirodoruduz.mo" for lang in CATALOGS)):
            self.assertTrue(os.path.isfile(os.path.join(INSTALL_DIR, path)), path)
        for folder in ("DLLs", "prefs"):
            self.assertTrue(os.path.isdir(os.path.join(INSTALL_DIR, folder)), folder)
        self.assertEqual(os.listdir(os.path.join(INSTALL_DIR, "DLLs")), [])

        self.assertEqual(os.readlink(LINK), LAUNCHER)
        self.assertEqual(shutil.which("tavro-manager"), LINK)

        self.assertEqual(run(["desktop-file-validate", DESKTOP_FILE]).stdout, "")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP_FILE, encoding="utf-8")
        desktop = entry["Desktop Entry"]
        self.assertEqual(desktop["Exec"], "tavro-manager")
        self.assertEqual(desktop["Icon"], "tavro-manager")
        self.assertEqual(desktop["Terminal"], "false")
        self.assertIn("Security", desktop["Categories"].split(";"))
        for key in ("Name", "GenericName", "Comment"):
            self.assertTrue(desktop.get(key), key)
        for lang in CATALOGS:
            self.assertTrue(desktop.get(f"Comment[{lang}]"), lang)

        self.check_metainfo(version)

        for size, path in PNG_ICONS.items():
            self.assertEqual(png_size(path), (size, size), path)
        with open(SVG_ICON) as svg:
            self.assertIn("<svg", svg.read())

        with gzip.open(MAN_PAGE, "rt") as man:
            page = man.read()
        self.assertIn(".TH TAVRO\\-MANAGER 1", page)
        for switch in ("\\-\\-admin", "\\-\\-unlock", "middleware.conf", "libtlxcryptoki.so"):
            self.assertIn(switch, page)
        self.assertEqual(run(["man", "-w", "tavro-manager"]).stdout.strip(), MAN_PAGE)

        with open(os.path.join(DOC_DIR, "copyright")) as copyright_file:
            self.assertTrue(copyright_file.readline().startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        with gzip.open(os.path.join(DOC_DIR, "changelog.Debian.gz"), "rt") as changelog:
            self.assertTrue(changelog.readline().startswith(f"{PACKAGE} ({version}) "))

    def check_metainfo(self, version):
        """The software centre entry passes AppStream's checks and names this menu entry, this
        release and the installed screenshot's size."""
        result = run(["appstreamcli", "validate", "--no-net", METAINFO_FILE], check=False)
        self.assertEqual(result.returncode, 0, result.stdout)
        component = ElementTree.parse(METAINFO_FILE).getroot()
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), os.path.basename(DESKTOP_FILE))
        self.assertEqual(component.find("releases/release").get("version"), version.split("-")[0])
        self.assertIsNotNone(component.find("content_rating[@type='oars-1.1']"))
        image = component.find("screenshots/screenshot/image")
        self.assertEqual((int(image.get("width")), int(image.get("height"))), png_size(SCREENSHOT))
        self.assertTrue(image.text.endswith("/" + os.path.basename(SCREENSHOT)), image.text)

    def run_program(self):
        """The installed program through the PATH, with the test module and a card: the window
        shows the token's label."""
        conf = driver.make_store(os.path.join(self.root, "store"), LABEL, "12345678", "1234")
        settings = driver.module_settings(self.root, slots="pcsc", card_tokens=LABEL)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        english = os.path.join(self.root, "english.conf")
        with open(english, "w") as out:
            out.write("[Configuration]\n")

        shutil.copy(os.environ["TLXTEST_MODULE"], MODULE)
        os.chmod(MODULE, 0o644)
        self.lab = driver.Lab(os.environ["PCSCLAB_CTL"])
        self.lab.insert(0)
        env = dict(os.environ, HOME=home, SOFTHSM2_CONF=conf, TLXTEST_CONF=settings,
                   QUORVEL_MIDDLEWARE_CONF=english, NO_AT_BRIDGE="0", **self.lab.environment())
        self.process = subprocess.Popen(["tavro-manager"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        window = driver.Window(self.process.pid)
        # The launcher found the installation folder through the link.
        self.assertEqual(os.readlink(f"/proc/{self.process.pid}/cwd"), INSTALL_DIR)
        self.assertEqual(os.readlink(f"/proc/{self.process.pid}/exe"), os.path.join(INSTALL_DIR, "TavroManager"))
        shown = window.wait_for_label_starting(LABEL)
        self.assertIsNotNone(shown, f"the label never showed; the window shows {window.labels()}")
        self.assertEqual(shown.rstrip(), LABEL)
        self.assertEqual(driver.stop(self.process), 0)
        self.process = None
        self.lab.close()
        self.lab = None

    def check_gone(self, files, vendor_dir_existed):
        self.assertFalse(known_to_dpkg(), package_status())
        for path in OWN_PATHS:
            self.assertFalse(os.path.lexists(path), f"{path} is left after the purge")
        if not vendor_dir_existed:
            self.assertFalse(os.path.lexists(VENDOR_DIR), f"{VENDOR_DIR} is left after the purge")
        for path in files:
            if path.startswith(INSTALL_DIR) or not os.path.isdir(path):
                self.assertFalse(os.path.lexists(path), f"{path} is left after the purge")

    # --- the test -------------------------------------------------------------------------------

    def test_build_install_run_purge(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root")
        deb = self.build_package()
        version = self.check_deb(deb)

        with machine_lock(timeout=max(10, self.left() - 90)):
            if os.path.exists(MARKER):
                # An earlier run was killed with the package installed: finish its clean-up.
                with open(MARKER) as marker:
                    vendor_dir_existed = marker.read().strip() == "vendor-dir-existed"
                remove_own_leftovers(vendor_dir_existed)
                os.remove(MARKER)
            present = [path for path in OWN_PATHS if os.path.lexists(path)]
            if known_to_dpkg() or present:
                self.skipTest(f"{PACKAGE} is already on this machine ({package_status() or present}); "
                              "the test leaves it alone")
            vendor_dir_existed = os.path.isdir(VENDOR_DIR)
            with open(MARKER, "w") as marker:
                marker.write("vendor-dir-existed\n" if vendor_dir_existed else "no-vendor-dir\n")
            try:
                dpkg("-i", deb)
                files = [line for line in dpkg("-L", PACKAGE).splitlines() if line.startswith("/")]
                self.check_installed(version)
                self.assertGreater(self.left(), 60, "no time left to run the installed program")
                self.run_program()
                # The test's own module first, so that dpkg can take the folder away.
                os.remove(MODULE)
                dpkg("--purge", PACKAGE)
                self.check_gone(files, vendor_dir_existed)
            finally:
                if self.process:
                    driver.stop(self.process)
                    self.process = None
                if self.lab:
                    self.lab.close()
                    self.lab = None
                remove_own_leftovers(vendor_dir_existed)
                os.remove(MARKER)


if __name__ == "__main__":
    unittest.main()
