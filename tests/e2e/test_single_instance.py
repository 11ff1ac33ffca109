"""One instance per user: a second start by the same user ends at once without a window; another
user (another home and runtime folder) runs normally. The lock lives in the user's runtime folder,
or without one in the state folder, never in the home folder itself."""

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

    def start_as(self, home, runtime=None):
        """Starts the program as a user with this home folder and, when given, this runtime folder."""
        os.makedirs(home, exist_ok=True)
        env = {"HOME": home, "SOFTHSM2_CONF": os.path.join(self.store, "softhsm2.conf")}
        if runtime:
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            env["XDG_RUNTIME_DIR"] = runtime
        process = driver.start(self.install, env)
        self.processes.append(process)
        return process

    @staticmethod
    def locks_in(folder):
        return [n for n in os.listdir(folder) if n.startswith("TavroManager-")] if os.path.isdir(folder) else []

    def test_second_start_of_the_same_user_ends_silently(self):
        home_a = os.path.join(self.root, "home-a")
        runtime_a = os.path.join(self.root, "run-a")
        first = self.start_as(home_a, runtime_a)
        # The first instance holds its lock once its lock file exists in the runtime folder.
        self.assertTrue(driver.wait_until(lambda: self.locks_in(runtime_a)))
        self.assertEqual(os.listdir(home_a), [], "nothing goes to the home folder")
        second = self.start_as(home_a, runtime_a)
        second.wait(timeout=15)
        self.assertIsNone(first.poll(), "the first instance must keep running")
        output = second.stdout.read().decode(errors="replace")
        self.assertNotIn("Tavro", output)

        other = self.start_as(os.path.join(self.root, "home-b"), os.path.join(self.root, "run-b"))
        time.sleep(3)
        self.assertIsNone(other.poll(), "another user's instance must run")
        self.assertEqual(driver.stop(other), 0)
        self.assertEqual(driver.stop(first), 0)

    def test_without_runtime_folder_the_lock_is_in_the_state_folder(self):
        home = os.path.join(self.root, "home")
        first = self.start_as(home)
        state = os.path.join(home, ".local", "state", "TavroManager")
        self.assertTrue(driver.wait_until(lambda: self.locks_in(state)))
        self.assertEqual(self.locks_in(home), [])
        self.assertEqual(os.stat(state).st_mode & 0o777, 0o700)
        second = self.start_as(home)
        second.wait(timeout=15)
        self.assertIsNone(first.poll(), "the first instance must keep running")
        self.assertEqual(driver.stop(first), 0)


if __name__ == "__main__":
    unittest.main()
