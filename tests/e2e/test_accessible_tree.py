"""The content tree and the certificate dialog's tree as a screen reader and a keyboard user meet
them: every row read by its text from the accessibility bus, a certificate opened through the bus,
a certificate renamed with F2 and Enter and a key pair deleted with the Delete key and its question
answered, no pointer involved; the card is then read back through the module."""

import os
import re
import subprocess
import time
import unittest

import tavro_driver as driver
import test_termination as termination

SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
# X key symbols.
KEY_F2, KEY_RETURN, KEY_DELETE = 0xFFBF, 0xFF0D, 0xFFFF
NEW_LABEL = "renamed holder"
# The demo token's tree once its private objects are shown, row by row (a key's text goes on with
# its size and the start of its modulus). The two certificates come in the module's order.
KEYS = ["Public RSA Key (2048 bit) ", "Private RSA Key (2048 bit)"]
CERTIFICATES = ("Demo Card Holder", "Demo Signature")
DEMO_ROWS = [CERTIFICATES[0], *KEYS, CERTIFICATES[1], *KEYS, "Third-party certificates", "Demo Root CA",
             "RSA Keypair (2048 bit)", *KEYS]


class AccessibleTree(termination.ShownCard):

    def card_labels(self):
        """The card's objects as "class:label", sorted, read straight through the module."""
        conf = os.path.join(self.root, "store", "softhsm2.conf")
        listed = subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--login", "--pin", termination.USER_PIN,
                                 "--list-objects"], capture_output=True, text=True, check=True,
                                env=dict(os.environ, SOFTHSM2_CONF=conf)).stdout
        kinds = {"Certificate Object": "certificate", "Public Key Object": "public", "Private Key Object": "private"}
        objects, kind = [], None
        for line in listed.splitlines():
            found = next((name for title, name in kinds.items() if line.startswith(title)), None)
            if found:
                kind = found
            label = re.match(r"\s+label:\s+(.*)$", line)
            if label and kind:
                objects.append(f"{kind}:{label.group(1).strip()}")
                kind = None
        return sorted(objects)

    def rows_shown(self, window, tree, count):
        return driver.wait_until(lambda: window.row_texts(tree) if len(window.row_texts(tree)) == count else None)

    def test_tree_by_screen_reader_and_keyboard(self):
        window = self.start(pad=True, content=True)
        self.assertTrue(window.select_tab("Content"))
        tree = window.tree()
        self.assertIsNotNone(tree, "the content tree is not on the bus by its name")
        # The PIN pad logs in; the private keys join the tree.
        show_private = window.content_buttons()[6]
        self.assertTrue(window.click_until(show_private, lambda: len(window.row_texts(tree)) == len(DEMO_ROWS)))
        rows = self.rows_shown(window, tree, len(DEMO_ROWS))
        self.assertIsNotNone(rows, window.row_texts(tree))
        expected = DEMO_ROWS if rows[0] == CERTIFICATES[0] else [CERTIFICATES[1], *KEYS, CERTIFICATES[0], *KEYS,
                                                                 *DEMO_ROWS[6:]]
        for shown, wanted in zip(rows, expected):
            self.assertTrue(shown.startswith(wanted), rows)

        # A certificate chosen and opened through the bus; its dialog's tree read the same way.
        holder = window.row(tree, "Demo Card Holder")
        self.assertTrue(window.select_row(holder))
        self.assertTrue(window.activate_row(holder))
        dialog = window.find("dialog", "Certificate information dialog")
        self.assertIsNotNone(dialog, "activating the row opened no certificate dialog")
        details = window.tree("Certificate Information", within=dialog)
        self.assertIsNotNone(details, "the dialog's tree is not on the bus by its name")
        lines = window.row_texts(details)
        self.assertEqual(lines[:2], ["Certificate", "SHA-256 fingerprint"], lines)
        # The fingerprints first, then the certificate's parts in its own order: the version, a key's
        # size before its modulus, the signature last; the subject by its parts.
        starts = ("SHA-1 fingerprint", "Version: 3", "Serial number", "Signature algorithm:", "Issuer", "Validity",
                  "Not before:", "Not after:", "Subject", "Subject public key info", "Key size: 2048 bits", "Modulus",
                  "Exponent:", "Signature value")
        found = [next((i for i, line in enumerate(lines) if line.startswith(start)), None) for start in starts]
        self.assertNotIn(None, found, lines)
        self.assertEqual(found, sorted(found), lines)
        subject = lines.index("Subject")
        self.assertEqual(lines[subject + 1], "Common name: Demo Card Holder", lines)
        close = window.find("push button", "Close", within=dialog)
        close.queryAction().doAction(0)
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Certificate information dialog",
                                                              timeout=0) is None))

        # The keyboard goes to the window, as a window manager would send it there.
        screen = driver.Screen()
        self.addCleanup(screen.close)
        screen.give_focus(screen.window(self.process.pid, "Tavro Manager"))
        # F2 on the certificate, a new name, Enter.
        self.assertTrue(window.select_row(window.row(tree, "Demo Card Holder")))
        window.press_keys(KEY_F2)
        time.sleep(0.5)
        # Typed over the label, which the editor opens selected (keys of Latin letters are their codes).
        window.press_keys(*(ord(letter) for letter in NEW_LABEL), KEY_RETURN)
        self.assertIsNotNone(driver.wait_until(lambda: window.row(tree, NEW_LABEL)), window.row_texts(tree))

        # The Delete key on the key pair's folder asks first, naming it; Yes through the bus, and both
        # its keys go.
        self.assertTrue(window.select_row(window.row(tree, "RSA Keypair")))
        window.press_keys(KEY_DELETE)
        question = 'Do you want to delete "RSA Keypair (2048 bit)"?'
        self.assertTrue(window.wait_for_label(question), window.labels())
        self.assertEqual(len(window.row_texts(tree)), len(DEMO_ROWS), "something went before the answer")
        window.find("push button", "Yes").queryAction().doAction(0)
        self.assertIsNotNone(self.rows_shown(window, tree, len(DEMO_ROWS) - 3), window.row_texts(tree))
        self.assertIsNone(window.row(tree, "RSA Keypair"))

        self.assertEqual(driver.stop(self.process), 0)
        self.process = None
        self.assertEqual(self.card_labels(), [
            "certificate:Demo Root CA", "certificate:Demo Signature", f"certificate:{NEW_LABEL}",
            "private:Demo Card Holder", "private:Demo Signature",
            "public:Demo Card Holder", "public:Demo Signature",
        ])


if __name__ == "__main__":
    unittest.main()
