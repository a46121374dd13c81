"""Without the server program beside the executable the start fails and leaves no window."""

import os
import shutil
import tempfile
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
                # The X server drops a client's windows once it has seen the connection close.
                gone = guilib.wait_until(lambda: guilib.app_windows() == [], 5)
                self.assertTrue(gone, f"windows left: {guilib.app_windows()}")
        finally:
            shutil.rmtree(lonely, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
