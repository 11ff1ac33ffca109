"""A slow or hung card while the program is asked to end. A request to end during a long module call
(SIGTERM, or the window manager closing the window) lets that call finish, starts no further one,
ends the session (C_Finalize) and exits with 0. A call is waited for as long as such a call can
legitimately last, counted from its start; a call that never returns leaves the window repainting,
and once it has gone on longer than that (or at once, on a second request to end) the program says
that the module has not answered and exits with 1 without finalising."""

import os
import signal
import subprocess
import time
import unittest

import tavro_driver as driver
import test_import as import_test
import test_termination as termination

# The long call's own time (the card's delay, the holder's time at the PIN pad).
SLOW_SECONDS = 3
# A key generation that takes longer than a quick call may (but far less than a card may take).
LONG_GENERATION_SECONDS = 15
# The program must be gone this long after the call has ended.
MARGIN_SECONDS = 5
# How long a call other than a key generation or a PIN typed at the pad may take (CardThread::kCallPatience).
CALL_PATIENCE_SECONDS = 30
NOT_ANSWERED = "The token module has not answered; the program ends without it."
# The exit status of a program that left the module behind.
LEFT_WITHOUT_THE_MODULE = 1
TITLE = "Tavro Manager"
# The curves of a card that generates EC keys of 256 to 521 bits, in the dialog's order.
CURVES = ["P-256", "P-384", "P-521", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"]
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"


class SlowCard(termination.ShownCard):
    def start_card(self, **module):
        """The program showing a PIN pad card; each call the module answers goes to a journal."""
        self.journal = os.path.join(self.root, "journal")
        return self.start(pad=True, journal=self.journal, **module)

    def calls(self):
        """The journal: (function, result) of each call answered so far, in order."""
        if not os.path.exists(self.journal):
            return []
        with open(self.journal) as entries:
            return [tuple(line.split()[:2]) for line in entries if line.strip()]

    def generate_keypair(self, window):
        """Presses "Generate" in the key pair dialog; returns once its progress box shows."""
        self.open_keypair_dialog(window)
        self.press_generate(window, window.find("dialog", "Keypair Generation"))

    def generate_ec_keypair(self, window):
        """Chooses "EC Keypair" and P-384 in the key pair dialog as a user would (the dialog then
        offers the curves under their caption), presses "Generate"; returns once its progress box
        shows."""
        self.open_keypair_dialog(window)
        dialog = window.find("dialog", "Keypair Generation")
        types, sizes = window.choice_lists(dialog)
        self.assertEqual(window.choice_items(types), ["RSA Keypair", "EC Keypair"])
        window.choose(types, "EC Keypair")
        self.assertTrue(driver.wait_until(lambda: window.choice_items(sizes) == CURVES, timeout=5),
                        window.choice_items(sizes))
        self.assertIsNotNone(window.find("label", "Curve:", within=dialog, timeout=5), "no caption for the curves")
        window.choose(sizes, "P-384")
        self.press_generate(window, dialog)

    def press_generate(self, window, dialog):
        window.click(window.find("push button", "Generate", within=dialog))
        self.assertTrue(driver.wait_until(lambda: len(self.frames(window, "Keypair Generation")) == 2),
                        "no progress box over the key pair dialog")

    def public_keys(self):
        """The token's public keys as OpenSC's pkcs11-tool lists them, straight from SoftHSM."""
        return subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--token-label", termination.LABEL, "--list-objects",
                               "--type", "pubkey"], check=True, capture_output=True, text=True,
                              env=dict(os.environ, SOFTHSM2_CONF=os.path.join(self.root, "store", "softhsm2.conf"))).stdout

    def import_file(self, window):
        """Imports a PKCS#12 file of a key and its certificate; returns once its progress box shows."""
        bundle = import_test.make_pkcs12(self.root)
        dialog = self.open_import_dialog(window)
        window.type_into(window.find("text", within=dialog), bundle)
        window.click(window.find("push button", "Import", within=dialog))
        prompt = window.find("dialog", "Enter Password")
        self.assertIsNotNone(prompt, "no password prompt")
        window.type_into(window.find("password text", within=prompt), import_test.PASSWORD)
        window.click(window.find("push button", "OK", within=prompt))
        self.assertTrue(driver.wait_until(lambda: self.frames(window, "Certificate import")),
                        "no progress box over the import dialog")

    def show_private_objects(self, window):
        """Presses "Show Private Objects" (the PIN pad logs in); returns once the call before the
        login (the token's state) has been answered."""
        self.assertTrue(window.select_tab("Content"))
        before = len(self.calls())
        self.assertTrue(window.click_until(window.content_buttons()[6],
                                           lambda: ("C_GetTokenInfo", "rv=0x00000000") in self.calls()[before:],
                                           timeout=3), f"the login never began: {self.calls()[before:]}")

    @staticmethod
    def frames(window, title):
        return [node for node in window.app if node.name == title]

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)
        return "SIGTERM"

    def close_window(self):
        screen = driver.Screen()
        try:
            main = screen.window(self.process.pid, TITLE)
            self.assertIsNotNone(main, "no main window on the display")
            screen.ask_to_close(main)
        finally:
            screen.close()
        return "the window's close"

    def end_during_slow_call(self, module, begin, call, end, seconds=SLOW_SECONDS):
        window = self.start_card(**module)
        before = len(self.calls())
        begin(self, window)
        # Well inside the call: it has begun and has seconds to go.
        time.sleep(0.5)
        self.assertNotIn(call, [name for name, _ in self.calls()], "the call ended before the request to end")
        self.ends_cleanly(end(self), seconds + MARGIN_SECONDS)
        # The call ran to its end, and the session's end is the only call after it.
        self.assertEqual(self.calls()[-2:], [(call, "rv=0x00000000"), ("C_Finalize", "rv=0x00000000")],
                         self.calls()[before:])

    def test_button_pressed_through_the_bus_during_a_pad_login_starts_nothing(self):
        """A screen reader, voice control or test automation presses About while the holder types at
        the PIN pad: nothing starts while the card works, and the module is asked nothing else."""
        window = self.start_card(pad_wait_ms=5000)
        about = window.find("push button", "About")
        before = len(self.calls())
        self.show_private_objects(window)
        self.assertTrue(about.queryAction().doAction(0))
        self.assertTrue(driver.wait_until(lambda: ("C_Login", "rv=0x00000000") in self.calls()[before:],
                                          timeout=5 + MARGIN_SECONDS), "the login never ended")
        self.assertIsNone(window.find("dialog", "About Tavro Manager", timeout=1), "the About box opened")
        self.assertNotIn("C_GetInfo", [name for name, _ in self.calls()[before:]])

    def test_ec_key_generation_chosen_on_the_bus_sigterm(self):
        """The key type and curve chosen through the accessibility bus as a user would: the card
        generates a P-384 pair, and the request to end lets the generation finish."""
        self.end_during_slow_call({"function_delay": f"C_GenerateKeyPair:{SLOW_SECONDS * 1000000}",
                                   "keygen_hw": "1,1024,2048", "ec_keygen_hw": "1,256,521"},
                                  SlowCard.generate_ec_keypair, "C_GenerateKeyPair", SlowCard.terminate)
        listed = self.public_keys()
        self.assertIn("Public Key Object; EC", listed)
        # P-384's OID.
        self.assertIn("EC_PARAMS:  06052b81040022", listed)

    def ends_without_the_module(self, request, within):
        """The program ends within `within` s of `request`, saying that the module has not answered,
        with the status that tells so."""
        output = self.ends_with(LEFT_WITHOUT_THE_MODULE, request, within)
        self.assertIn(NOT_ANSWERED, output)

    def test_import_window_closed_over_its_progress_box_leaves_nothing_half_imported(self):
        """The window manager's close while the card creates the private key: the certificate is not
        created any more, the key goes again, then the session ends."""
        window = self.start_card(function_delay=f"C_CreateObject:{SLOW_SECONDS * 1000000}")
        before = len(self.calls())
        self.import_file(window)
        # Well inside the private key's creation.
        time.sleep(0.5)
        self.assertNotIn("C_CreateObject", [name for name, _ in self.calls()[before:]], "the key was made at once")
        self.ends_cleanly(self.close_window(), SLOW_SECONDS + MARGIN_SECONDS)
        self.assertEqual([call for call in self.calls()[before:] if call[0] in ("C_CreateObject", "C_DestroyObject",
                                                                               "C_Finalize")],
                         [("C_CreateObject", "rv=0x00000000"), ("C_DestroyObject", "rv=0x00000000"),
                          ("C_Finalize", "rv=0x00000000")], self.calls()[before:])

    def test_hung_pad_login_window_repaints_then_a_second_sigterm_ends_at_once(self):
        window = self.start_card(hang="C_Login")
        self.show_private_objects(window)
        self.assert_window_repaints()
        # The holder may still be typing at the pad: the first request waits for the login.
        self.process.send_signal(signal.SIGTERM)
        time.sleep(MARGIN_SECONDS)
        self.assertIsNone(self.process.poll(), "a PIN pad login was given up within seconds")
        self.assert_window_repaints()
        self.process.send_signal(signal.SIGTERM)
        self.ends_without_the_module("a second SIGTERM", MARGIN_SECONDS)
        # Neither the hung login nor a session end was ever answered.
        names = [name for name, _ in self.calls()]
        self.assertNotIn("C_Login", names)
        self.assertNotIn("C_Finalize", names)

    def test_hung_session_end_at_closing_window_repaints_until_the_program_ends(self):
        """The last call, the end of the module's sessions, gets the same care as every other."""
        self.start_card(hang="C_Finalize")
        asked = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        # The window closes at once; its session's end is then the call under way.
        time.sleep(1)
        self.assertIsNone(self.process.poll(), "the program ended without its session's end")
        self.assert_window_repaints()
        self.ends_without_the_module("SIGTERM", CALL_PATIENCE_SECONDS + MARGIN_SECONDS)
        self.assertGreaterEqual(time.monotonic() - asked, CALL_PATIENCE_SECONDS - 1,
                                "the session's end was given up before its time")

    def assert_window_repaints(self):
        """Hides the main window for a while and checks it draws itself again. The same is first
        done with the program stopped (SIGSTOP), to show that a window that does not draw is seen."""
        screen = driver.Screen()
        try:
            area = screen.area(screen.window(self.process.pid, TITLE))
            drawn = screen.settled_pixels(area)
            self.process.send_signal(signal.SIGSTOP)
            try:
                screen.hide_for_a_while(area)
                self.assertNotEqual(screen.pixels(area), drawn, "a stopped program's window still shows its content")
            finally:
                self.process.send_signal(signal.SIGCONT)
            self.assertTrue(driver.wait_until(lambda: screen.pixels(area) == drawn, timeout=5),
                            "the window was not drawn again while the call hangs")
        finally:
            screen.close()


# Each long call, the settings that make it long, how it is begun, how the program is asked to end,
# and how long the call takes.
SLOW_CALLS = {
    "key_generation_sigterm": ({"function_delay": f"C_GenerateKeyPair:{SLOW_SECONDS * 1000000}",
                                "keygen_hw": "1,1024,2048"}, SlowCard.generate_keypair, "C_GenerateKeyPair",
                               SlowCard.terminate),
    "pad_login_window_closed": ({"pad_wait_ms": SLOW_SECONDS * 1000}, SlowCard.show_private_objects, "C_Login",
                                SlowCard.close_window),
    "pad_login_sigterm": ({"pad_wait_ms": SLOW_SECONDS * 1000}, SlowCard.show_private_objects, "C_Login",
                          SlowCard.terminate),
    "long_key_generation_sigterm": ({"function_delay": f"C_GenerateKeyPair:{LONG_GENERATION_SECONDS * 1000000}",
                                     "keygen_hw": "1,1024,2048"}, SlowCard.generate_keypair, "C_GenerateKeyPair",
                                    SlowCard.terminate, LONG_GENERATION_SECONDS),
    "key_generation_window_closed_over_its_progress_box": (
        {"function_delay": f"C_GenerateKeyPair:{SLOW_SECONDS * 1000000}", "keygen_hw": "1,1024,2048"},
        SlowCard.generate_keypair, "C_GenerateKeyPair", SlowCard.close_window),
}

for _name, (_module, _begin, _call, _end, *_seconds) in SLOW_CALLS.items():
    setattr(SlowCard, f"test_{_name}",
            lambda self, module=_module, begin=_begin, call=_call, end=_end, seconds=_seconds:
            self.end_during_slow_call(module, begin, call, end, *seconds))


if __name__ == "__main__":
    unittest.main()
