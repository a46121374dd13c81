"""Without the server program beside the executable the start fails and leaves no window."""

import os
import shutil
import tempfile
import time
import unittest

import guilib


class MissingSidecarTest(unittest.TestCase):
    def test_exit_101_and_no_window_left(self):
        lonely = tempfile.mkdtemp(prefix="orvantine-bin-")
        try:
            shutil.copy2(os.path.join(guilib.bin_dir(), "orvantine"), lonely)
            with guilib.Shell(binaries=lonely) as shell:
                self.assertEqual(shell.wait_exit(30), 101)
                self.assertIn("Failed to setup app: ", shell.log())
                time.sleep(0.3)
                self.assertEqual(guilib.app_windows(), [])
        finally:
            shutil.rmtree(lonely, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
