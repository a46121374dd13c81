"""The main window from start to a rendered page, and close requests that only hide it."""

import os
import unittest

import guilib


class WindowStartTest(unittest.TestCase):
    def test_hidden_at_start_then_shown_centred_with_the_page(self):
        # The stand-in answers the fourth health request, so the hidden window can be seen first.
        with guilib.Shell(mode="after:4") as shell:
            wid = guilib.main_window()
            info = guilib.window_info(wid)
            self.assertFalse(info["mapped"], "the window must start hidden")
            self.assertEqual(info["name"], "Orvantine")
            self.assertEqual((info["width"], info["height"]), (1280, 800))

            self.assertTrue(guilib.wait_until(lambda: guilib.window_info(wid)["mapped"], 60),
                            "the window was not shown once the server answered")
            info = guilib.window_info(wid)
            sw, sh = guilib.screen_size()
            self.assertEqual((info["x"], info["y"]), ((sw - 1280) // 2, (sh - 800) // 2))
            self.assertEqual(guilib.app_windows(), [wid])

            shot = os.path.join(shell.root, "shown.png")
            centre = (info["x"] + 640, info["y"] + 400)
            rendered = guilib.wait_until(
                lambda: guilib.pixel(guilib.screenshot(shot), *centre) == guilib.STANDIN_COLOUR, 15)
            self.assertTrue(rendered, f"page not rendered: {guilib.pixel(shot, *centre)}")

            # The web engine keeps its data in its own folder of the data home, not in the
            # shell's data folder.
            engine = [d for d in os.listdir(shell.data_home)
                      if os.path.isdir(os.path.join(shell.data_home, d, "storage"))]
            self.assertEqual(len(engine), 1, os.listdir(shell.data_home))
            self.assertNotEqual(engine[0], "Orvantine")
            self.assertTrue(shell.running())

    def test_close_requests_hide_the_window_and_keep_it(self):
        with guilib.Shell(mode="after:6") as shell:
            wid = guilib.main_window()
            # A close request while still hidden: the window stays and is shown later.
            guilib.send_close_request(wid)
            self.assertTrue(guilib.wait_until(lambda: guilib.window_info(wid)["mapped"], 60),
                            "the window did not come back after a close request")
            self.assertEqual(guilib.app_windows(), [wid])

            # A close request while shown hides it; the process and the window live on.
            guilib.send_close_request(wid)
            self.assertTrue(guilib.wait_until(lambda: not guilib.window_info(wid)["mapped"], 5),
                            "a close request did not hide the window")
            self.assertTrue(shell.running(), "the process ended on a close request")
            self.assertEqual(guilib.app_windows(), [wid])
            self.assertNotIn("Failed to hide window", shell.log())


if __name__ == "__main__":
    unittest.main()
