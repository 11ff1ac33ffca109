"""The installed program walked page by page and dialog by dialog as a screen reader and a user
would, through the accessibility bus: nothing alarming may reach the terminal meanwhile (no GTK
critical or warning, no toolkit debug message)."""

import os
import re
import subprocess
import time
import unittest

import tavro_driver as driver

LABEL = "Tavro E2E Walk"
HOLDER = "Walk Holder"
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"


def put_certificate_with_public_key(root, conf):
    """A self-signed certificate and its public key (same CKA_ID) written into the store with
    pkcs11-tool: the tree then shows a certificate with its public key below it."""
    key, cert, public = (os.path.join(root, name) for name in ("walk.key", "walk.der", "walk.pub.der"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-outform", "DER",
                    "-out", cert, "-subj", f"/CN={HOLDER}", "-days", "2"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER", "-out", public], check=True,
                   capture_output=True)
    for path, kind in ((cert, "cert"), (public, "pubkey")):
        subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--login", "--pin", "1234", "--write-object", path,
                        "--type", kind, "--id", "01", "--label", HOLDER], check=True, capture_output=True,
                       env=dict(os.environ, SOFTHSM2_CONF=conf))
ALARMING = re.compile(r"Gtk-CRITICAL|Gtk-WARNING|GLib-GObject-CRITICAL|GLib-CRITICAL|Debug: |assertion .* failed")


class CleanRun(driver.ProgramTest):
    def start(self, args=()):
        conf = driver.make_store(os.path.join(self.root, "store"), LABEL, "12345678", "1234")
        put_certificate_with_public_key(self.root, conf)
        settings = driver.module_settings(self.root, slots="pcsc", card_tokens=LABEL, protected_path=1,
                                          pad="1234", keygen_hw="1,1024,2048")
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        self.lab.insert(0)
        env = {"HOME": home, "SOFTHSM2_CONF": conf, "TLXTEST_CONF": settings, **self.lab.environment()}
        window = self.launch(env, args)
        self.assertIsNotNone(window.wait_for_label_starting(LABEL), window.labels())
        return window

    def walk_everything(self, window):
        """Reads every node of every window the program has open, as a screen reader does."""
        for node in window._walk(window.app):
            try:
                node.name, node.getRoleName(), node.getState(), node.childCount
            except Exception:
                pass

    def open_and_close(self, window, button, title, close):
        self.assertTrue(window.click_until(button, lambda: window.find("dialog", title, timeout=0)), title)
        dialog = window.find("dialog", title)
        self.assertIsNotNone(dialog, f"{title} never opened")
        self.walk_everything(window)
        window.click(window.find("push button", close, within=dialog))
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", title, timeout=0) is None), title)

    def finish(self):
        self.assertEqual(driver.stop(self.process), 0)
        output = self.process.stdout.read().decode(errors="replace")
        self.process = None
        alarming = [line for line in output.splitlines() if ALARMING.search(line)]
        self.assertEqual(alarming, [], output)

    def test_every_page_and_dialog(self):
        window = self.start()
        self.walk_everything(window)
        for tab in window.tabs():
            self.assertTrue(window.select_tab(tab))
            time.sleep(0.3)
            self.walk_everything(window)

        self.assertTrue(window.select_tab("Information"))
        self.open_and_close(window, window.find("push button", "About"), "About Tavro Manager", "Close")

        self.assertTrue(window.select_tab("Content"))
        buttons = window.content_buttons()
        # Show the private objects: the card's PIN pad answers.
        self.assertTrue(window.click_until(buttons[6], lambda: window.enabled(buttons[3])))
        self.open_and_close(window, buttons[3], "Keypair Generation", "Cancel")
        self.open_and_close(window, buttons[4], "Import certificate", "Cancel")

        # The certificate (the only item that can be saved as it is): "View Certificate" opens its dialog.
        tree = window.tree()
        view, save = buttons[0], buttons[1]
        rows = window.rows(tree)
        self.assertGreaterEqual(len(rows), 2, window.row_texts(tree))
        self.assertTrue(window.select_row(rows[0]))
        self.assertTrue(driver.wait_until(lambda: window.enabled(save)), "the first row is not a certificate")
        self.open_and_close(window, view, "Certificate information dialog", "Close")
        # Its public key, the row below: a double click on it opens the public key dialog.
        rows = window.rows(tree)
        self.assertTrue(window.select_row(rows[1]))
        self.assertTrue(driver.wait_until(lambda: not window.enabled(save)), rows[1].name)
        extents = rows[1].queryComponent().getExtents(window._pyatspi.DESKTOP_COORDS)
        window._pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2,
                                                    "b1d")
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Public Key", timeout=0)), "Public Key")
        self.walk_everything(window)
        window.click(window.find("push button", "OK", within=window.find("dialog", "Public Key")))
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Public Key", timeout=0) is None))
        self.walk_everything(window)
        self.finish()

    def test_administrators_window(self):
        window = self.start(args=("--admin",))
        self.assertIn("Reset Token", window.tabs())
        for tab in window.tabs():
            self.assertTrue(window.select_tab(tab))
            time.sleep(0.3)
            self.walk_everything(window)
        self.finish()


if __name__ == "__main__":
    unittest.main()
