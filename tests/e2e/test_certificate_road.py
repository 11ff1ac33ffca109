"""From a key pair made on the card to its certificate on the card, as a user does it through the
accessibility bus: generate the pair, make a certificate request for it and save it, have a CA (the
openssl command) issue the certificate, import it; renew it from the certificate and delete one of
the two certificates; then independent tools check the card: one identifier for the three objects
left, and the card's key signs what the certificate verifies. The same road for an elliptic-curve
P-256 pair another tool made on the card: its request signed with ECDSA, its certificate joining it."""

import os
import re
import subprocess
import unittest

import tavro_driver as driver
import test_termination as termination

SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
COMMON_NAME = "Road Holder"
EMAIL = "holder@example.org"
# The EC pair another tool makes on the card, with an identifier as such tools give one.
EC_ID = "ec01"
# X key symbols.
KEY_RETURN = 0xFF0D


def run(*command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed: {done.stdout}{done.stderr}")
    return done


class CertificateRoad(termination.ShownCard):
    def card_tool(self, *arguments):
        """pkcs11-tool on the same token, straight on SoftHSM, logged in."""
        return run("pkcs11-tool", "--module", SOFTHSM, "--login", "--pin", termination.USER_PIN, *arguments,
                   env=dict(os.environ, SOFTHSM2_CONF=self.conf))

    def journal_calls(self, name):
        with open(self.journal) as entries:
            return [line.split()[1] for line in entries if line.split()[:1] == [name]]

    def generate_pair(self, window):
        self.open_keypair_dialog(window)
        dialog = window.find("dialog", "Keypair Generation")
        window.click(window.find("push button", "Generate", within=dialog))
        self.assertIsNotNone(window.wait_for_label("Keypair Generated", timeout=60), window.labels())
        window.click(window.find("push button", "OK"))
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Keypair Generation", timeout=0) is None))

    def request_certificate(self, window, path, typed):
        """The tree's first row chosen, the request made and saved at `path`, with `typed` (caption:
        text) typed into the subject's fields."""
        self.select_first_row(window)
        button = window.find("push button", driver.REQUEST_BUTTON)
        self.assertTrue(driver.wait_until(lambda: window.enabled(button)), "the request button stays off")
        self.assertTrue(window.click_until(button, lambda: window.find("dialog", "Certificate request", timeout=0)))
        dialog = window.find("dialog", "Certificate request")
        for caption, text in typed.items():
            window.type_into(window.find("text", caption, within=dialog), text)
        window.click(window.find("push button", "OK", within=dialog))
        chooser = window.find(None, "Save certificate request")
        self.assertIsNotNone(chooser, "no save dialog")
        name = window.find("text", within=chooser)
        # It suggests the request's common name.
        self.assertTrue(driver.wait_until(lambda: name.queryText().getText(0, -1) == COMMON_NAME + ".csr", timeout=5),
                        name.queryText().getText(0, -1))
        window.type_into(name, path)
        # The chooser may still be settling when the first click comes.
        save = window.find("push button", "Save", within=chooser)
        self.assertTrue(window.click_until(save, lambda: os.path.exists(path), timeout=3), "the request was not saved")
        # The box says where it went.
        saved = "Certificate request correctly saved"
        self.assertEqual(window.wait_for_label_starting(saved), f"{saved}\nSaved to {path}")
        window.click(window.find("push button", "OK"))
        self.assertTrue(driver.wait_until(lambda: window.wait_for_label_starting(saved, timeout=0) is None))

    def verify_request(self, request):
        """`openssl req -verify` verifies it (it exits with 0 either way: its words tell)."""
        verified = run("openssl", "req", "-in", request, "-verify", "-noout")
        self.assertIn("verify OK", verified.stdout + verified.stderr)

    def make_ca(self):
        """A throw-away CA: its key and certificate."""
        self.ca_key, self.ca = (os.path.join(self.root, name) for name in ("ca.key", "ca.pem"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.ca_key, "-out", self.ca,
            "-subj", "/CN=Road CA", "-days", "2")

    def issue(self, request, name):
        """The CA's certificate for the request, as PEM and as DER; their paths."""
        pem, der = (os.path.join(self.root, name + suffix) for suffix in (".pem", ".cer"))
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.ca_key, "-CAcreateserial",
            "-out", pem, "-days", "2")
        run("openssl", "x509", "-in", pem, "-outform", "DER", "-out", der)
        return pem, der

    def import_file(self, window, path, outcome):
        dialog = self.open_import_dialog(window)
        window.type_into(window.find("text", within=dialog), path)
        window.click(window.find("push button", "Import", within=dialog))
        self.assertIsNotNone(window.wait_for_label(outcome), window.labels())
        window.click(window.find("push button", "OK"))
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Import certificate", timeout=0) is None))

    def test_generate_request_issue_import(self):
        self.journal = os.path.join(self.root, "journal")
        window = self.start(pad=True, keygen_hw="1,1024,2048", journal=self.journal)
        self.conf = os.path.join(self.root, "store", "softhsm2.conf")
        self.generate_pair(window)
        # Both new keys got their identifier.
        self.assertEqual(self.journal_calls("C_SetAttributeValue"), ["rv=0x00000000"] * 2)

        request = os.path.join(self.root, "road.csr")
        self.request_certificate(window, request, {"Common name:": COMMON_NAME, "E-mail address:": EMAIL})
        self.verify_request(request)
        # The common name last: the issued certificate is labelled with it.
        self.assertEqual(run("openssl", "req", "-in", request, "-noout", "-subject").stdout.strip(),
                         f"subject=emailAddress = {EMAIL}, CN = {COMMON_NAME}")
        # Its public key is the card's.
        card_key = os.path.join(self.root, "card-key.der")
        listed = self.card_tool("--list-objects", "--type", "pubkey").stdout
        key_id = re.findall(r"^\s*ID:\s*(\S+)", listed, re.MULTILINE)
        self.assertEqual(len(key_id), 1, listed)
        self.card_tool("--read-object", "--type", "pubkey", "--id", key_id[0], "--output-file", card_key)
        card_modulus = run("openssl", "rsa", "-pubin", "-inform", "DER", "-in", card_key, "-noout", "-modulus").stdout
        request_modulus = run("openssl", "req", "-in", request, "-noout", "-modulus").stdout
        self.assertEqual(request_modulus, card_modulus)

        # A CA issues the certificate.
        self.make_ca()
        issued, issued_der = self.issue(request, "issued")

        self.import_file(window, issued_der, "Certificate correctly imported")
        # The same certificate as PEM is the one the card holds now.
        self.import_file(window, issued, "Certificate already exists")
        # The tree's first row is the certificate (it can be saved), its public key the row below.
        self.select_first_row(window)
        self.assertTrue(driver.wait_until(lambda: window.enabled(window.content_buttons()[1])),
                        "the first row is not a certificate")
        window.press_keys(termination.KEY_DOWN, KEY_RETURN)
        public_key = window.find("dialog", "Public Key")
        self.assertIsNotNone(public_key, "the row under the certificate is not its public key")
        shown = "".join(window.find("text", within=public_key).queryText().getText(0, -1).split())
        self.assertEqual(shown.upper(), card_modulus.strip().split("=")[1].upper())
        window.click(window.find("push button", "OK", within=public_key))
        self.assertIn(f"label:      {COMMON_NAME}", self.card_tool("--list-objects", "--type", "cert").stdout)

        # The renewal's request from the certificate carries its subject as it stands.
        renewal = os.path.join(self.root, "renewal.csr")
        self.request_certificate(window, renewal, {})
        self.assertEqual(run("openssl", "req", "-in", renewal, "-noout", "-subject").stdout,
                         run("openssl", "x509", "-in", issued, "-noout", "-subject").stdout)
        _, renewed_der = self.issue(renewal, "renewed")
        self.import_file(window, renewed_der, "Certificate correctly imported")
        # One of the two certificates deleted: the other keeps the keys.
        self.select_first_row(window)
        delete = window.content_buttons()[5]
        self.assertTrue(driver.wait_until(lambda: window.enabled(delete)), "the delete button stays off")
        question = f'Do you want to delete the certificate "{COMMON_NAME}"?'
        self.assertTrue(window.click_until(delete, lambda: window.wait_for_label_starting(question, timeout=2)))
        self.assertEqual(window.wait_for_label_starting(question),
                         f'{question}\nIts key pair stays on the card: the certificate "{COMMON_NAME}" uses it too.')
        window.find("push button", "Yes").queryAction().doAction(0)
        tree = window.tree()
        self.assertTrue(driver.wait_until(lambda: len(window.row_texts(tree)) == 3), window.row_texts(tree))
        self.assertEqual(driver.stop(self.process), 0)
        self.process = None

        # Three objects of one identifier on the card.
        listed = self.card_tool("--list-objects").stdout
        ids = re.findall(r"^\s*ID:\s*(\S+)", listed, re.MULTILINE)
        self.assertEqual(len(ids), 3, listed)
        self.assertEqual(len(set(ids)), 1, listed)
        # The card's key signs what the certificate verifies.
        data, signature, public = (os.path.join(self.root, name) for name in ("data", "signature", "public.pem"))
        with open(data, "w") as out:
            out.write("signed on the card\n")
        self.card_tool("--sign", "--id", ids[0], "--mechanism", "SHA256-RSA-PKCS", "--input-file", data,
                       "--output-file", signature)
        with open(public, "w") as out:
            out.write(run("openssl", "x509", "-in", issued, "-pubkey", "-noout").stdout)
        verified = run("openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, data)
        self.assertIn("Verified OK", verified.stdout)

    def test_ec_pair_request_issue_join(self):
        def make_pair(conf):
            self.conf = conf
            self.card_tool("--keypairgen", "--key-type", "EC:prime256v1", "--id", EC_ID, "--label", "Road EC")

        window = self.start(pad=True, fill=make_pair)
        # Before the login the tree shows the pair's public key; the request logs in (at the pad).
        request = os.path.join(self.root, "road-ec.csr")
        self.request_certificate(window, request, {"Common name:": COMMON_NAME})
        self.verify_request(request)
        described = run("openssl", "req", "-in", request, "-noout", "-text").stdout
        self.assertIn("Signature Algorithm: ecdsa-with-SHA256", described)
        self.assertIn("ASN1 OID: prime256v1", described)
        # Its public key is the card's.
        card_key = os.path.join(self.root, "card-ec-key.der")
        self.card_tool("--read-object", "--type", "pubkey", "--id", EC_ID, "--output-file", card_key)
        self.assertEqual(run("openssl", "req", "-in", request, "-noout", "-pubkey").stdout,
                         run("openssl", "pkey", "-pubin", "-inform", "DER", "-in", card_key).stdout)

        # A CA issues the certificate; imported, it joins the pair's keys under it.
        self.make_ca()
        issued, issued_der = self.issue(request, "issued-ec")
        tree = window.tree()
        self.import_file(window, issued_der, "Certificate correctly imported")
        joined = [COMMON_NAME, "Public EC Key (P-256)", "Private EC Key (P-256)"]
        self.assertTrue(driver.wait_until(lambda: window.row_texts(tree) == joined), window.row_texts(tree))
        # The same certificate as PEM is the one the card holds now.
        self.import_file(window, issued, "Certificate already exists")
        self.assertEqual(driver.stop(self.process), 0)
        self.process = None

        # Three objects of the pair's identifier; the card's key signs what the certificate verifies.
        ids = re.findall(r"^\s*ID:\s*(\S+)", self.card_tool("--list-objects").stdout, re.MULTILINE)
        self.assertEqual(ids, [EC_ID] * 3)
        data, digest, signature, public = (os.path.join(self.root, name)
                                           for name in ("data", "digest", "signature", "public.pem"))
        with open(data, "w") as out:
            out.write("signed on the card\n")
        run("openssl", "dgst", "-sha256", "-binary", "-out", digest, data)
        self.card_tool("--sign", "--id", EC_ID, "--mechanism", "ECDSA", "--signature-format", "openssl",
                       "--input-file", digest, "--output-file", signature)
        with open(public, "w") as out:
            out.write(run("openssl", "x509", "-in", issued, "-pubkey", "-noout").stdout)
        verified = run("openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, data)
        self.assertIn("Verified OK", verified.stdout)


if __name__ == "__main__":
    unittest.main()
