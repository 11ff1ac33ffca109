"""One instance per user: a second start by the same user ends at once without a window; another
user (another home folder) runs normally."""

import os
import shutil
import tempfile
import time
import unittest

import tavro_driver as driver


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.root, self.install = driver.make_install(os.environ["TAVRO_STAGE_DIR"], os.environ["TLXTEST_MODULE"])
        self.store = os.path.join(self.root, "store")
        os.makedirs(os.path.join(self.store, "tokens"))
        with open(os.path.join(self.store, "softhsm2.conf"), "w") as conf:
            conf.write(f"directories.tokendir = {self.store}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            driver.stop(process)
        shutil.rmtree(self.root, ignore_errors=True)

    def start_as(self, home):
        os.makedirs(home, exist_ok=True)
        process = driver.start(self.install, {"HOME": home,
                                              "SOFTHSM2_CONF": os.path.join(self.store, "softhsm2.conf")})
        self.processes.append(process)
        return process

    def test_second_start_of_the_same_user_ends_silently(self):
        home_a = os.path.join(self.root, "home-a")
        first = self.start_as(home_a)
        # The first instance holds its lock once its lock file exists in the home folder.
        self.assertTrue(driver.wait_until(lambda: any(n.startswith("TavroManager-") for n in os.listdir(home_a))))
        second = self.start_as(home_a)
        second.wait(timeout=15)
        self.assertIsNone(first.poll(), "the first instance must keep running")
        output = second.stdout.read().decode(errors="replace")
        self.assertNotIn("Tavro", output)

        other = self.start_as(os.path.join(self.root, "home-b"))
        time.sleep(3)
        self.assertIsNone(other.poll(), "another user's instance must run")
        self.assertEqual(driver.stop(other), 0)
        self.assertEqual(driver.stop(first), 0)


if __name__ == "__main__":
    unittest.main()
