"""A request to end the program (SIGTERM, SIGINT, SIGHUP: a session logout, Ctrl-C, kill) closes it
as the user would, whatever is open at that moment: the program exits with 0 within 5 s, and no
allocator or sanitizer report reaches the terminal."""

import os
import re
import shutil
import signal
import subprocess
import unittest

import tavro_driver as driver

LABEL = "Tavro E2E End"
USER_PIN = "1234"
BAD_ENDING = re.compile(r"free\(\)|double free|corruption|AddressSanitizer|runtime error|Segmentation|Aborted")
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# The program must be gone this long after the signal.
ENDING_SECONDS = 5
# X key symbols.
KEY_DOWN, KEY_RETURN = 0xFF54, 0xFF0D


class ShownCard(driver.ProgramTest):
    """The program showing a card, the ways to open each of its dialogs, and the check of its end."""

    def start(self, pad=False, content=False, fill=None, **module):
        """The program showing a card; with `pad` the card has a PIN pad (no prompt of the program's);
        with `content` the card holds the demo's certificates and keys (listed first in the tree: a
        certificate with its public key under it); `fill(conf)` puts objects on the token (its store's
        SoftHSM configuration) before the card goes in; `module` adds settings of the test module."""
        conf = driver.make_store(os.path.join(self.root, "store"), LABEL, "12345678", USER_PIN)
        if content:
            subprocess.run([os.environ["TAVRO_DEMO_STORE"], LABEL, USER_PIN], check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, SOFTHSM2_CONF=conf))
        if fill:
            fill(conf)
        settings = {"slots": "pcsc", "card_tokens": LABEL}
        if pad:
            settings.update(protected_path=1, pad=USER_PIN)
        settings.update(module)
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        self.lab.insert(0)
        env = {"HOME": home, "SOFTHSM2_CONF": conf, "TLXTEST_CONF": driver.module_settings(self.root, **settings),
               **self.lab.environment()}
        window = self.launch(env)
        self.assertIsNotNone(window.wait_for_label_starting(LABEL), window.labels())
        return window

    def end_with(self, number, within=ENDING_SECONDS):
        """Sends the signal; the program must end by itself, cleanly. Returns what it printed."""
        self.process.send_signal(number)
        return self.ends_cleanly(signal.Signals(number).name, within)

    def ends_cleanly(self, request, within):
        """The program ends by itself within `within` s of `request`, with 0 and no allocator or
        sanitizer report. Returns what it printed."""
        return self.ends_with(0, request, within)

    def ends_with(self, status, request, within):
        """The program ends by itself within `within` s of `request`, with `status` and no allocator
        or sanitizer report. Returns what it printed."""
        try:
            output = self.process.communicate(timeout=within)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end within {within} s of {request}")
        code = self.process.returncode
        self.process = None
        self.assertEqual(code, status, output)
        self.assertIsNone(BAD_ENDING.search(output), output)
        return output

    def open_after_login(self, window, button_index, title):
        """Shows the private objects (the PIN pad logs in), then opens the dialog `title` with the
        Content page's button at `button_index`."""
        self.assertTrue(window.select_tab("Content"))
        buttons = window.content_buttons()
        show_private, button = buttons[6], buttons[button_index]
        self.assertTrue(window.click_until(show_private, lambda: window.enabled(button)))
        self.assertTrue(window.click_until(button, lambda: window.find("dialog", title, timeout=0)), title)
        return window.find("dialog", title)

    def open_import_dialog(self, window):
        return self.open_after_login(window, 4, "Import certificate")

    def open_keypair_dialog(self, window):
        self.open_after_login(window, 3, "Keypair Generation")

    def open_about_box(self, window):
        about = window.find("push button", "About")
        self.assertTrue(window.click_until(about, lambda: window.find("dialog", "About Tavro Manager", timeout=0)))

    def open_pin_prompt(self, window):
        self.assertTrue(window.select_tab("Content"))
        show_private = window.content_buttons()[6]
        self.assertTrue(window.click_until(show_private, lambda: window.find("password text", timeout=0)))
        # The program's own prompt is a dialog of its own title, not a second main window.
        prompt = window.find("dialog", "Tavro Manager", timeout=5)
        self.assertIsNotNone(prompt, "the PIN prompt is not a dialog")
        self.assertIsNotNone(window.find("password text", within=prompt, timeout=0))

    def select_first_row(self, window):
        """Selects the content tree's first row through the accessibility bus."""
        self.assertTrue(window.select_tab("Content"))
        tree = window.tree()
        self.assertIsNotNone(tree, "no content tree")
        rows = driver.wait_until(lambda: window.rows(tree))
        self.assertTrue(rows, "the content tree shows no rows")
        self.assertTrue(window.select_row(rows[0]), rows[0].name)

    def open_certificate_dialog(self, window):
        self.select_first_row(window)
        view = window.content_buttons()[0]
        title = "Certificate information dialog"
        self.assertTrue(window.click_until(view, lambda: window.find("dialog", title, timeout=0)), title)

    def open_public_key_dialog(self, window):
        self.select_first_row(window)
        window.press_keys(KEY_DOWN, KEY_RETURN)
        self.assertIsNotNone(window.find("dialog", "Public Key"), "the public key dialog never opened")

    def failed_import(self, window):
        """A file that is no certificate at all, imported: its two boxes answered, the dialog left open."""
        dialog = self.open_import_dialog(window)
        garbage = os.path.join(self.root, "garbage.pfx")
        with open(garbage, "wb") as out:
            out.write(b"not a certificate file " * 20)
        window.type_into(window.find("text", within=dialog), garbage)
        window.click(window.find("push button", "Import", within=dialog))
        prompt = window.find("dialog", "Enter Password")
        self.assertIsNotNone(prompt, "no password prompt")
        window.type_into(window.find("password text", within=prompt), "x")
        self.press(window, window.find("push button", "OK", within=prompt))
        for text in ("Impossible to load certificate file from disk", "Password invalid. Please insert a valid password."):
            self.assertIsNotNone(window.wait_for_label(text), window.labels())
            box = window.find("alert")
            self.assertIsNotNone(box, f"no box for {text}")
            self.press(window, window.find("push button", "OK", within=box))
            self.assertTrue(driver.wait_until(lambda: text not in window.labels()), text)
        return dialog

    @staticmethod
    def press(window, button):
        """A button that closes its box, pressed through the accessibility bus: on a display without
        a window manager, another window may stand above the box where the pointer would click."""
        button.queryAction().doAction(0)


class Termination(ShownCard):
    def test_main_window_alone(self):
        self.start()
        self.end_with(signal.SIGTERM)

    def test_import_dialog_open_after_a_failed_import(self):
        window = self.start(pad=True)
        self.failed_import(window)
        self.assertIsNotNone(window.find("dialog", "Import certificate", timeout=2))
        self.end_with(signal.SIGINT)

    def test_main_window_alone_after_a_failed_import_was_cancelled(self):
        window = self.start(pad=True)
        dialog = self.failed_import(window)
        self.press(window, window.find("push button", "Cancel", within=dialog))
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", "Import certificate", timeout=0) is None),
                        "the import dialog did not close")
        self.end_with(signal.SIGTERM)

    def test_message_box_over_the_import_dialog(self):
        window = self.start(pad=True)
        dialog = self.open_import_dialog(window)
        window.click(window.find("push button", "Import", within=dialog))
        self.assertIsNotNone(window.wait_for_label("Please insert a valid path"), window.labels())
        self.end_with(signal.SIGHUP)

    def test_password_prompt_over_the_import_dialog(self):
        window = self.start(pad=True)
        dialog = self.open_import_dialog(window)
        bundle = os.path.join(self.root, "bundle.p12")
        with open(bundle, "wb") as out:
            out.write(b"x")
        window.type_into(window.find("text", within=dialog), bundle)
        window.click(window.find("push button", "Import", within=dialog))
        self.assertIsNotNone(window.find("dialog", "Enter Password"), "no password prompt")
        self.end_with(signal.SIGTERM)

    def test_module_keeping_data_of_the_thread_calling_it(self):
        """Such a module releases that data as the thread ends: the program's card thread ends
        while the module is still loaded."""
        shutil.copy(os.environ["TLXTEST_THREAD_DATA_MODULE"], os.path.join(self.install, "DLLs", "libtlxcryptoki.so"))
        self.start()
        self.end_with(signal.SIGTERM)

    def dialog_open(self, opener, number, **card):
        window = self.start(**card)
        opener(self, window)
        self.end_with(number)


# Each dialog the user can open from the window: how to open it, and the card it needs.
DIALOGS = {
    "about_box": (Termination.open_about_box, {}),
    "program_pin_prompt": (Termination.open_pin_prompt, {}),
    "certificate_dialog": (Termination.open_certificate_dialog, {"content": True}),
    "public_key_dialog": (Termination.open_public_key_dialog, {"content": True}),
    "keypair_dialog": (Termination.open_keypair_dialog, {"pad": True}),
    "import_dialog": (Termination.open_import_dialog, {"pad": True}),
}

# One program run per dialog and signal, since a run ends with its signal.
for _name, (_opener, _card) in DIALOGS.items():
    for _number in SIGNALS:
        setattr(Termination, f"test_{_name}_open_{_number.name}",
                lambda self, opener=_opener, number=_number, card=_card: self.dialog_open(opener, number, **card))


if __name__ == "__main__":
    unittest.main()
