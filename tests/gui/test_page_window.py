"""The page's window commands in the real window, under a window manager: the page reads and
changes its window, and its close request is a close like any other, so the shell hides "main"."""

import json
import os
import unittest

import guilib

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages", "window")
PAGE_SCRIPT = os.path.join(HERE, "..", "..", "framework", "src", "bridge", "page_api.js")

EXPECTED = {
    "name": "Orvantine",
    "title": "Orvantine",
    "inner_size": {"width": 1280, "height": 800},
    "scale_factor": 1,
    "is_visible": True,
    "windows": ["main"],
    "join": "/a/c",
    "set_title": None,
    "renamed": "Renamed",
    "maximize": None,
    "is_maximized": True,
    "unmaximize": None,
}


@unittest.skipUnless(os.path.exists(PAGE_SCRIPT), "this tree has no page bridge in the window")
class PageWindowTest(unittest.TestCase):
    def test_the_page_reads_and_changes_its_window(self):
        shell = guilib.Shell()
        posts = os.path.join(shell.root, "posts.txt")
        shell.env.update({"STANDIN_PAGES": PAGES, "STANDIN_POSTS": posts})
        with guilib.WindowManager(), shell:
            done = guilib.wait_until(lambda: "done" in self._outcomes(posts), 60)
            outcomes = self._outcomes(posts)
            self.assertTrue(done, f"the page did not finish: {sorted(outcomes)}\n{shell.log()}")
            # The page's close request hides the window; the application goes on.
            wid = guilib.wait_until(lambda: guilib.app_windows("Renamed"), 10)
            self.assertTrue(wid, "no window titled Renamed")
            hidden = guilib.wait_until(lambda: not guilib.window_info(wid[0])["mapped"], 10)
            self.assertTrue(hidden, "the window is still shown after the page asked to close it")
            self.assertTrue(shell.running(), shell.log())

        self.assertNotIn("no_api", outcomes)
        for name, want in EXPECTED.items():
            with self.subTest(call=name):
                got = outcomes.get(name)
                self.assertIsNotNone(got, f"no outcome for {name}")
                self.assertTrue(got["ok"], got)
                self.assertEqual(got["value"], want)
        monitors = outcomes["monitors"]["value"]
        self.assertEqual([m["size"] for m in monitors], [{"width": 1920, "height": 1080}])
        self.assertEqual(outcomes["bad_title"],
                         {"name": "bad_title", "ok": False,
                          "message": 'invalid argument "value": expected a string, found number'})

    @staticmethod
    def _outcomes(path):
        try:
            with open(path) as f:
                lines = [json.loads(line) for line in f.read().splitlines() if line.strip()]
        except OSError:
            return {}
        return {o["name"]: o for o in lines}


if __name__ == "__main__":
    unittest.main()
