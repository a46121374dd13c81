"""A server that listens late: the hidden window's first load fails, and once the server answers
the window shows the server's page, not the web engine's error page."""

import os
import unittest

import guilib


class LateServerTest(unittest.TestCase):
    def test_the_page_of_a_late_server_replaces_the_failed_first_load(self):
        # Long enough for the web engine to start and try the hidden window's page first, even on
        # a busy machine.
        env = {"STANDIN_DELAY_MS": "5000", "ORVANTINE_LOG": "info,fw=debug"}
        with guilib.Shell(mode="ready", env=env) as shell:
            wid = guilib.main_window()
            self.assertTrue(guilib.wait_until(lambda: guilib.window_info(wid)["mapped"], 60),
                            "the window was not shown once the server answered")
            info = guilib.window_info(wid)
            shot = os.path.join(shell.root, "shown.png")
            centre = (info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
            rendered = guilib.wait_until(
                lambda: guilib.pixel(guilib.screenshot(shot), *centre) == guilib.STANDIN_COLOUR, 15)
            self.assertTrue(rendered, f"the server's page is not shown: {guilib.pixel(shot, *centre)}")
            # The page fills the window: no part of an error page is left around it.
            self.assertGreater(guilib.colour_count(shot, "#123456"),
                               0.9 * info["width"] * info["height"])
            self.assertTrue(guilib.wait_until(lambda: "page load finished" in shell.log(), 10))
            self.assertTrue(shell.running())

            log = shell.log().splitlines()
            failed = [i for i, line in enumerate(log) if "fw] window main: page load failed: " in line]
            ready = [i for i, line in enumerate(log) if "Server ready after" in line]
            finished = [i for i, line in enumerate(log)
                        if "fw] window main: page load finished: " in line]
            self.assertTrue(failed, "the first load's failure has no record:\n" + "\n".join(log))
            self.assertIn("http://localhost:3579/", log[failed[0]])
            # The record carries the engine's error after the address.
            self.assertRegex(log[failed[0]], r"3579/: \S")
            self.assertEqual(len(ready), 1)
            self.assertLess(failed[0], ready[0])
            # Neither the failed load nor the engine's error page counts as a finished load.
            self.assertTrue(finished)
            self.assertGreater(finished[0], ready[0], "\n".join(log))
            self.assertIn("http://localhost:3579/", log[finished[0]])


if __name__ == "__main__":
    unittest.main()
