"""scripts/demo on a build where only the program has been built so far (no message catalog
staged): the demo builds and stages the catalogs itself, so a demo configured for French runs in
French. Its screenshot mode selects the page by its title, which only the French window has."""

import glob
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ["TAVRO_SOURCE_DIR"]
STAGE = os.environ["TAVRO_STAGE_DIR"]
FRENCH_CONTENT_PAGE = "Contenu"


class Demo(unittest.TestCase):
    def test_french_demo_runs_in_french(self):
        for catalog in glob.glob(os.path.join(STAGE, "locales", "*", "*.mo")):
            os.remove(catalog)
        try:
            with tempfile.TemporaryDirectory() as folder:
                language = os.path.join(folder, "middleware.conf")
                with open(language, "w") as out:
                    out.write("[Configuration]\nLanguage=FRA\n")
                shot = os.path.join(folder, "demo.png")
                env = dict(os.environ, QUORVEL_MIDDLEWARE_CONF=language)
                result = subprocess.run([os.path.join(SOURCE, "scripts", "demo"), "--screenshot", shot,
                                         "--page", FRENCH_CONTENT_PAGE],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env=env, timeout=540)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.assertTrue(os.path.getsize(shot) > 0)
        finally:
            # The other tests read the staged catalogs.
            subprocess.run(["cmake", "--build", os.path.join(SOURCE, "build"), "--target", "catalogs"],
                           check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    unittest.main()
