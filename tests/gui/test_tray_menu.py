"""The tray icons as a desktop's tray sees them: both items register with the watcher, the
shell's menu opens a new session and quits, a host's Activate brings the window back, and the
items register again after the watcher restarts."""

import os
import tempfile
import unittest

import guilib
import tray_host


class TrayMenuTest(unittest.TestCase):
    def setUp(self):
        self.host = tray_host.start_host()
        self.addCleanup(lambda: self.host and tray_host.stop_host(self.host))
        self.client = tray_host.TrayHostClient()

    def items_by_id(self):
        items = self.client.wait_for_items(2)
        self.assertEqual(len(items), 2, items)
        return {self.client.properties(i)["Id"]: i for i in range(len(items))}

    def test_items_menu_new_session_activate_and_quit(self):
        report = os.path.join(tempfile.gettempdir(), f"tray-sidecar-{os.getpid()}.env")
        with guilib.Shell(env={"STANDIN_REPORT": report}) as shell:
            by_id = self.items_by_id()
            self.assertIn("main", by_id)
            framework_item = self.client.properties(by_id.pop("main"))
            self.assertEqual(framework_item["ToolTip"][2], "Orvantine")
            self.assertNotIn("Menu", framework_item)

            (shell_id, shell_index), = by_id.items()
            self.assertRegex(shell_id, r"^\d+-\d+$")
            shell_item = self.client.properties(shell_index)
            self.assertEqual(shell_item["ToolTip"][2], "Orvantine")
            self.assertEqual(shell_item["IconPixmap"][0][:2], [16, 16])
            layout = self.client.layout(shell_index)
            self.assertEqual([(e["type"], e["label"]) for e in layout], [
                ("standard", "Open Orvantine"),
                ("standard", "New Session"),
                ("separator", ""),
                ("standard", "Quit"),
            ])
            self.assertTrue(all(e["enabled"] for e in layout))

            wid = guilib.main_window()
            mapped = lambda: guilib.window_info(wid)["mapped"]
            self.assertTrue(guilib.wait_until(mapped, 60), "the window was never shown")

            # "New Session" brings a hidden window back on the start page.
            guilib.send_close_request(wid)
            self.assertTrue(guilib.wait_until(lambda: not mapped(), 5), "close did not hide")
            self.client.click(shell_index, "New Session")
            self.assertTrue(guilib.wait_until(mapped, 5), "New Session did not show the window")
            info = guilib.window_info(wid)
            shot = os.path.join(shell.root, "new-session.png")
            centre = (info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
            self.assertTrue(guilib.wait_until(
                lambda: guilib.pixel(guilib.screenshot(shot), *centre) == guilib.STANDIN_COLOUR,
                15), f"start page not shown: {guilib.pixel(shot, *centre)}")

            # Activate, a left click on the icon, shows the hidden window too.
            guilib.send_close_request(wid)
            self.assertTrue(guilib.wait_until(lambda: not mapped(), 5), "close did not hide")
            self.client.call(shell_index, "Activate", 5, 5)
            self.assertTrue(guilib.wait_until(mapped, 5), "Activate did not show the window")

            # The framework's own icon answers nothing.
            guilib.send_close_request(wid)
            self.assertTrue(guilib.wait_until(lambda: not mapped(), 5), "close did not hide")
            self.client.call(self.items_by_id()["main"], "Activate", 5, 5)
            self.assertFalse(guilib.wait_until(mapped, 1), "the framework's icon showed the window")

            pid = guilib.sidecar_pid(report)
            self.assertIsNotNone(pid, "the sidecar never reported")
            shell.track()
            self.client.click(shell_index, "Quit")
            self.assertEqual(shell.wait_exit(10), 0, shell.log())
            self.assertTrue(guilib.wait_until(lambda: not guilib.alive(pid), 5), "the sidecar is left")
            self.assertIn("Quit requested from tray", shell.log())
        os.remove(report)

    def test_items_register_again_after_the_watcher_restarts(self):
        with guilib.Shell() as shell:
            before = sorted(self.items_by_id())
            tray_host.stop_host(self.host)
            self.host = tray_host.start_host()
            self.assertEqual(sorted(self.items_by_id()), before)
            self.assertTrue(shell.running())


if __name__ == "__main__":
    unittest.main()
