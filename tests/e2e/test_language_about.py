"""The installed program under a French configuration, read through the accessibility bus: French
page titles, and an About box (French too) that lists the token module with what the module says
of itself."""

import os
import re
import subprocess
import unittest

import tavro_driver as driver

LABEL = "Tavro E2E Langue"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def french(text):
    """The French catalog's translation of `text` (a one-line entry)."""
    with open(os.path.join(SOURCE, "locales", "fr.po"), encoding="utf-8") as catalog:
        found = re.search(r'^msgid "' + re.escape(text) + r'"\nmsgstr "(.*)"$', catalog.read(), re.MULTILINE)
    return found.group(1)


class LanguageAndAbout(driver.ProgramTest):
    def test_french_tabs_and_about_box(self):
        conf = driver.make_store(os.path.join(self.root, "store"), LABEL, "12345678", "1234")
        settings = driver.module_settings(self.root, slots="pcsc", card_tokens=LABEL)
        language = os.path.join(self.root, "middleware.conf")
        with open(language, "w") as out:
            out.write("[Configuration]\nLanguage=FRA\n")
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.lab.insert(0)
        env = {"HOME": home, "SOFTHSM2_CONF": conf, "TLXTEST_CONF": settings, "QUORVEL_MIDDLEWARE_CONF": language,
               **self.lab.environment()}
        window = self.launch(env)
        self.assertIsNotNone(window.wait_for_label_starting(LABEL), window.labels())

        self.assertEqual(window.tabs(), [french(t) for t in
                                         ("Information", "Change Password", "Unlock Password", "Content")])

        # The test module passes on what SoftHSM says of itself: its version, as its own tool prints it.
        release = subprocess.run(["softhsm2-util", "--version"], capture_output=True, text=True).stdout
        version = re.match(r"([0-9]+\.[0-9]+)", release).group(1)

        self.assertTrue(window.click_until(window.find("push button", french("About")),
                                           lambda: window.find("dialog", french("About Tavro Manager"), timeout=0)))
        about = window.find("dialog", french("About Tavro Manager"))
        self.assertIsNotNone(about, "the About box never opened")
        # The list box shows as a table of one column.
        items = [node.name for node in window._walk(about) if node.getRoleName() == "table cell"]
        self.assertIn(f"libtlxcryptoki.so V.{version}", items)
        # Close in the toolkit's own French, as its message boxes say it.
        window.click(window.find("push button", "Fermer", within=about))
        self.assertTrue(driver.wait_until(lambda: window.find("dialog", french("About Tavro Manager"), timeout=0) is None))
        self.assertEqual(driver.stop(self.process), 0)
        self.process = None


if __name__ == "__main__":
    unittest.main()
