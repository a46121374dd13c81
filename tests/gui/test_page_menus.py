"""A page's menus and tray icons in the real window, with the test tray host: the page's icons
and their menus as the host reads them, clicks that reach the page's channels, a menu bar in
"main" chosen by keyboard, and the shell's own icon, which the page can neither take nor remove
and which goes on working until its Quit leaves no icon behind."""

import json
import os
import shutil
import subprocess
import unittest

import guilib
import tray_host

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "menus")

SHELL_MENU = [("standard", "Open Orvantine"), ("standard", "New Session"), ("separator", ""),
              ("standard", "Quit")]

# The page's tray menu as the host reads it: (type, label, enabled, toggle state or None,
# submenu labels or None).
PAGE_MENU = [
    ("standard", "Open Page", True, None, None),
    ("standard", "Checked", True, 1, None),
    ("separator", "", True, None, None),
    ("standard", "Disabled", False, None, None),
    ("standard", "More", True, None, ["Deep"]),
]


def refused(message):
    return {"ok": False, "kind": "failed", "message": message}


class PageMenusTest(unittest.TestCase):
    def setUp(self):
        self.host = tray_host.start_host()
        self.addCleanup(tray_host.stop_host, self.host)
        self.client = tray_host.TrayHostClient()

    def test_page_icons_menus_and_the_shells_own_icon(self):
        shell = guilib.Shell()
        pages = os.path.join(shell.root, "pages")
        shutil.copytree(PAGES, pages)
        posts = os.path.join(shell.root, "posts.txt")
        shell.env.update({"STANDIN_PAGES": pages, "STANDIN_POSTS": posts})
        with guilib.WindowManager(), shell:
            self.assertTrue(guilib.wait_until(lambda: "ready" in self._outcomes(posts), 60),
                            f"the page did not get ready: {self._outcomes(posts)}\n{shell.log()}")
            for name in ["image", "tray_menu", "tray", "second_tray", "bar_menu", "set_bar"]:
                with self.subTest(call=name):
                    self.assertTrue(self._outcomes(posts)[name]["ok"], self._outcomes(posts))

            by_id = self.items_by_id(4)
            page = by_id["page-tray"]
            props = self.client.properties(page)
            self.assertEqual(props["ToolTip"][2], "Page tip")
            self.assertEqual(props["IconPixmap"][0][:2], [1, 1])
            self.assertEqual(self.client.properties(by_id["page-tray-2"])["ToolTip"][2], "Second")
            layout = [(e["type"], e["label"], e["enabled"], e.get("toggle-state"),
                       [c["label"] for c in e["children"]] if "children" in e else None)
                      for e in self.client.layout(page)]
            self.assertEqual(layout, PAGE_MENU)

            # Clicks through the host reach the page's channels: the menu's and the icon's.
            self.client.click(page, "Open Page")
            self.client.click(page, "Deep")
            self.client.call(page, "Activate", 5, 6)
            got = guilib.wait_until(lambda: self._all(posts, "tray_event") and
                                    len(self._all(posts, "tray_menu_click")) >= 2, 10)
            self.assertTrue(got, self._outcomes(posts))
            clicks = sorted(self._all(posts, "tray_menu_click"), key=lambda c: c["seq"])
            self.assertEqual([c["value"]["id"] for c in clicks],
                             ["t-open", "t-deep"])
            event = self._all(posts, "tray_event")[0]["value"]
            self.assertEqual((event["type"], event["id"]), ("Click", "page-tray"))

            # The menu bar sits above the page and a keyboard choice reaches the page.
            wid = guilib.main_window()
            self.assertTrue(guilib.wait_until(lambda: guilib.window_info(wid)["mapped"], 60))
            info = guilib.window_info(wid)
            shot = os.path.join(shell.root, "bar.png")
            centre = (info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
            self.assertTrue(guilib.wait_until(
                lambda: guilib.pixel(guilib.screenshot(shot), *centre) == guilib.STANDIN_COLOUR,
                15), f"the page is not shown: {guilib.pixel(shot, *centre)}")
            self.assertNotEqual(guilib.pixel(shot, info["x"] + 5, info["y"] + 5),
                                guilib.STANDIN_COLOUR, "no menu bar above the page")
            subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], check=True)
            subprocess.run(["xdotool", "key", "--delay", "100", "F10", "Down", "Return"],
                           check=True)
            self.assertTrue(guilib.wait_until(lambda: self._all(posts, "bar_click"), 10),
                            "the menu bar's item did not reach the page")
            self.assertEqual(self._all(posts, "bar_click")[0]["value"]["id"], "m-hello")

            # Neither the framework's icon nor the shell's is the page's.
            (shell_id,) = [i for i in by_id if i not in ("main", "page-tray", "page-tray-2")]
            with open(os.path.join(pages, "shell.json"), "w") as f:
                json.dump({"id": shell_id}, f)
            self.assertTrue(guilib.wait_until(lambda: "take_shell" in self._outcomes(posts), 10))
            outcomes = self._outcomes(posts)
            for name, icon in [("main", "main"), ("shell", shell_id)]:
                with self.subTest(icon=name):
                    self.assertEqual(self._result(outcomes[f"remove_{name}"]), refused(
                        f'the tray icon "{icon}" belongs to the application and cannot be '
                        'removed'))
                    self.assertEqual(self._result(outcomes[f"take_{name}"]), refused(
                        f'the tray icon id "{icon}" belongs to the application'))

            # remove_by_id takes the page's icon away; the others stay.
            with open(os.path.join(pages, "remove.json"), "w") as f:
                json.dump({}, f)
            self.assertTrue(guilib.wait_until(lambda: "removed" in self._outcomes(posts), 10))
            self.assertTrue(self._outcomes(posts)["removed"]["ok"], self._outcomes(posts))
            self.assertTrue(guilib.wait_until(lambda: len(self.client.items()) == 3, 10),
                            self.client.items())
            by_id = self.items_by_id(3)
            self.assertEqual(sorted(by_id), sorted(["main", shell_id, "page-tray-2"]))

            # The shell's icon and its menu still work; its Quit leaves nothing registered.
            shell_index = by_id[shell_id]
            self.assertEqual([(e["type"], e["label"]) for e in self.client.layout(shell_index)],
                             SHELL_MENU)
            shell.track()
            self.client.click(shell_index, "Quit")
            self.assertEqual(shell.wait_exit(10), 0, shell.log())
            self.assertTrue(guilib.wait_until(lambda: self.client.items() == [], 10),
                            self.client.items())
            log = shell.log()
        # Every menu event reaches the shell's handler too, which knows none of the page's ids.
        for item in ["t-open", "t-deep", "m-hello"]:
            self.assertIn(f"Unknown tray menu event: {item}", log)

    def items_by_id(self, count):
        items = self.client.wait_for_items(count)
        self.assertEqual(len(items), count, items)
        return {self.client.properties(i)["Id"]: i for i in range(len(items))}

    @staticmethod
    def _result(outcome):
        return {k: outcome.get(k) for k in ("ok", "kind", "message")}

    @staticmethod
    def _lines(path):
        try:
            with open(path) as f:
                return [json.loads(line) for line in f.read().splitlines() if line.strip()]
        except OSError:
            return []

    def _outcomes(self, path):
        return {o["name"]: o for o in self._lines(path)}

    def _all(self, path, name):
        return [o for o in self._lines(path) if o["name"] == name]


if __name__ == "__main__":
    unittest.main()
