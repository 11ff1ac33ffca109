"""The installed program with a real private pcscd and a virtual card, read as a user would through
the accessibility bus: the Information page shows the token's label, and after the card is taken
out "No smart card detected"."""

import os
import unittest

import tavro_driver as driver

LABEL = "Tavro E2E Card"


class CardInformation(driver.ProgramTest):
    def test_label_then_no_card(self):
        conf = driver.make_store(os.path.join(self.root, "store"), LABEL, "12345678", "1234")
        settings = driver.module_settings(self.root, slots="pcsc", card_tokens=LABEL)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.lab.insert(0)
        env = {"HOME": home, "SOFTHSM2_CONF": conf, "TLXTEST_CONF": settings, **self.lab.environment()}
        window = self.launch(env)

        shown = window.wait_for_label_starting(LABEL)
        self.assertIsNotNone(shown, f"the label never showed; the window shows {window.labels()}")
        self.assertEqual(shown.rstrip(), LABEL)
        self.assertNotIn("No smart card detected", window.labels())

        self.lab.remove(0)
        self.assertTrue(window.wait_for_label("No smart card detected"), window.labels())
        self.assertEqual(window.field_after("Label:"), "--")
        self.assertEqual(driver.stop(self.process), 0)
        self.process = None


if __name__ == "__main__":
    unittest.main()
