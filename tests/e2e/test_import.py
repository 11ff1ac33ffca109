"""A PKCS#12 file onto the card as a user does it through the accessibility bus: log in with the
card's PIN pad, open the import dialog, type the file's path, press Import, type its password, read
the outcome; then an independent reader of the same token lists the new objects. An RSA key's file
and a P-384 key's."""

import os
import subprocess
import unittest

import tavro_driver as driver

LABEL = "Tavro E2E Import"
HOLDER = "E2E Holder"
PASSWORD = "e2e-secret"
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"


RSA_KEY = ["-newkey", "rsa:2048"]
P384_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"]


def make_pkcs12(folder, new_key=RSA_KEY):
    """A key (RSA unless `new_key` says otherwise), its self-signed certificate and their PKCS#12 file, made
    with the openssl command."""
    key, cert, bundle = (os.path.join(folder, name) for name in ("key.pem", "cert.pem", "holder card.p12"))
    subprocess.run(["openssl", "req", "-x509", *new_key, "-nodes", "-keyout", key, "-out", cert,
                    "-subj", f"/CN={HOLDER}", "-days", "2"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-name", HOLDER,
                    "-passout", f"pass:{PASSWORD}", "-out", bundle], check=True, capture_output=True)
    return bundle


class Import(driver.ProgramTest):
    def test_pkcs12_file_onto_the_card(self):
        self.import_onto_the_card(RSA_KEY, "Private Key Object; RSA", "Public Key Object; RSA 2048 bits")

    def test_p384_pkcs12_file_onto_the_card(self):
        self.import_onto_the_card(P384_KEY, "Private Key Object; EC", "Public Key Object; EC  EC_POINT 384 bits")

    def import_onto_the_card(self, new_key, private_key, public_key):
        conf = driver.make_store(os.path.join(self.root, "store"), LABEL, "12345678", "1234")
        # The card has a PIN pad: the user types the PIN there (the module takes it from its settings).
        settings = driver.module_settings(self.root, slots="pcsc", card_tokens=LABEL, protected_path=1, pad="1234")
        bundle = make_pkcs12(self.root, new_key)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.lab.insert(0)
        env = {"HOME": home, "SOFTHSM2_CONF": conf, "TLXTEST_CONF": settings, **self.lab.environment()}
        window = self.launch(env)
        self.assertIsNotNone(window.wait_for_label_starting(LABEL), window.labels())

        self.assertTrue(window.select_tab("Content"))
        buttons = window.content_buttons()
        self.assertEqual(len(buttons), 7)
        show_private, import_button = buttons[6], buttons[4]
        self.assertTrue(window.click_until(show_private, lambda: window.enabled(import_button)))

        self.assertTrue(window.click_until(import_button, lambda: window.find("dialog", "Import certificate", timeout=0)))
        dialog = window.find("dialog", "Import certificate")
        self.assertIsNotNone(dialog, "the import dialog never opened")
        window.type_into(window.find("text", within=dialog), bundle)
        window.click(window.find("push button", "Import", within=dialog))

        prompt = window.find("dialog", "Enter Password")
        self.assertIsNotNone(prompt, "no password prompt")
        window.type_into(window.find("password text", within=prompt), PASSWORD)
        window.click(window.find("push button", "OK", within=prompt))

        self.assertIsNotNone(window.wait_for_label("Certificate correctly imported"), window.labels())
        window.click(window.find("push button", "OK"))
        # The dialog closed after its success.
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Import certificate", timeout=0) is None))
        self.assertEqual(driver.stop(self.process), 0)
        self.process = None

        listed = subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--login", "--pin", "1234", "--list-objects"],
                                check=True, capture_output=True, text=True, env=dict(os.environ, SOFTHSM2_CONF=conf))
        # Each object is a line of its own followed by its indented attributes.
        objects = []
        for line in listed.stdout.splitlines():
            if line and not line[0].isspace():
                objects.append([line])
            elif objects:
                objects[-1].append(line.strip())
        kinds = sorted(lines[0].rstrip() for lines in objects if f"label:      {HOLDER}" in lines)
        self.assertEqual(kinds, ["Certificate Object; type = X.509 cert", private_key, public_key], listed.stdout)
        # One identifier joins the three.
        ids = {line for lines in objects if f"label:      {HOLDER}" in lines for line in lines if line.startswith("ID:")}
        self.assertEqual(len(ids), 1, listed.stdout)


if __name__ == "__main__":
    unittest.main()
