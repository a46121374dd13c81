"""A server that never becomes ready: the error notice shows, then the process exits with 1."""

import os
import time
import unittest

import guilib

NOTICE_COLOUR = "#ff6b6b"


class GiveUpTest(unittest.TestCase):
    def test_error_notice_then_exit_code_1(self):
        with guilib.Shell(mode="status:503") as shell:
            wid = guilib.main_window()
            shot = os.path.join(shell.root, "notice.png")

            # Each look brackets the notice's appearance: after the previous look started and
            # before this one did.
            looks = []

            def notice_visible():
                looks.append(time.monotonic())
                return (guilib.window_info(wid)["mapped"] and
                        guilib.colour_count(guilib.screenshot(shot), NOTICE_COLOUR) > 200)

            # Thirty attempts with half a second between them come first.
            self.assertTrue(guilib.wait_until(notice_visible, 60, interval=0.1),
                            "the error notice never became visible")
            self.assertEqual(shell.wait_exit(30), 1)
            ended = time.monotonic()
            self.assertLess(ended - looks[-1], 7.0, "the exit came long after the notice")
            before = looks[-2] if len(looks) > 1 else shell.started
            self.assertGreater(ended - before, 4.5, "the exit came too soon after the notice")
            log = shell.log()
            self.assertIn("Server did not become ready after 30 attempts", log)
            self.assertIn("Bun server failed to start \u2014 showing error and quitting", log)


if __name__ == "__main__":
    unittest.main()
