"""The tray on real desktop tray hosts from Debian, clicked with the pointer as a user would:
xfce4-panel's status tray, Debian's status-notifier-watcher started after the application with
gtk-sni-tray-standalone as its host, and trayer (XEmbed) for the fallback icons. On each, both
icons are drawn, a left click on the shell's icon shows the hidden window, a right click opens
its menu, and the menu's items act."""

import os
import tempfile
import time
import unittest

import desktop_hosts as hosts
import guilib

MIDDLE = hosts.STRIP_HEIGHT // 2


class DesktopHostTest(unittest.TestCase):
    def setUp(self):
        self.report = os.path.join(tempfile.gettempdir(), f"desktop-sidecar-{os.getpid()}.env")
        self.addCleanup(lambda: os.path.exists(self.report) and os.remove(self.report))
        self.wm = guilib.WindowManager().__enter__()
        self.addCleanup(self.wm.__exit__, None, None, None)

    def start_shell(self):
        shell = guilib.Shell(env={"STANDIN_REPORT": self.report}).__enter__()
        self.addCleanup(shell.__exit__, None, None, None)
        self.wid = guilib.main_window()
        self.assertTrue(guilib.wait_until(self.mapped, 60), "the window was never shown")
        return shell

    def mapped(self):
        return guilib.window_info(self.wid)["mapped"]

    def hide(self):
        guilib.send_close_request(self.wid)
        self.assertTrue(guilib.wait_until(lambda: not self.mapped(), 5), "close did not hide")

    def find_icons(self, name, strip_width=None):
        """Centre columns of the two icons in the host's strip, by item id."""
        colours = guilib.wait_until(lambda: len(hosts.item_colours()) == 2 and
                                    hosts.item_colours(), 20)
        self.assertTrue(colours, "the application's two tray items are not on the bus")
        shot = os.path.join(self.shell.root, f"{name}.png")
        found = []

        def drawn():
            found[:] = hosts.icons_in_strip(guilib.screenshot(shot), 2, strip_width)
            return len(found) == 2

        self.assertTrue(guilib.wait_until(drawn, 10, 0.5), f"icons drawn: {found}")
        positions = hosts.match_icons(found, colours)
        (shell_id,) = [k for k in positions if k != "main"]
        return positions[shell_id], positions["main"]

    def open_menu(self, x, button):
        before = hosts.mapped_popups()
        hosts.click(x, MIDDLE, button)
        self.assertTrue(guilib.wait_until(lambda: hosts.mapped_popups() - before, 5),
                        f"button {button} opened no menu")

    def check_clicks(self, name, strip_width=None, left_opens_menu=False):
        shell_x, main_x = self.find_icons(name, strip_width)

        # A right click opens the shell's menu; its first item is "Open Orvantine".
        self.hide()
        self.open_menu(shell_x, 3)
        guilib.screenshot(os.path.join(self.shell.root, f"{name}-menu.png"))
        self.assertFalse(self.mapped(), "the right click showed the window")
        hosts.key("Down", "Return")
        self.assertTrue(guilib.wait_until(self.mapped, 5), "Open Orvantine did not show it")

        # A left click shows the hidden window.
        self.hide()
        hosts.click(shell_x, MIDDLE, 1)
        self.assertTrue(guilib.wait_until(self.mapped, 5), "the left click did not show it")
        if left_opens_menu:
            self.assertTrue(hosts.mapped_popups(), "the left press opened no menu")
        hosts.key("Escape")

        # The framework's icon answers nothing.
        self.hide()
        hosts.click(main_x, MIDDLE, 1)
        self.assertFalse(guilib.wait_until(self.mapped, 1.5), "the framework's icon showed it")
        hosts.key("Escape")

        # "Quit", the menu's last item, ends the application and its sidecar.
        pid = guilib.sidecar_pid(self.report)
        self.assertIsNotNone(pid, "the sidecar never reported")
        self.shell.track()
        self.open_menu(shell_x, 3)
        hosts.key("Up", "Return")
        self.assertEqual(self.shell.wait_exit(10), 0, self.shell.log())
        self.assertTrue(guilib.wait_until(lambda: not guilib.alive(pid), 5), "the sidecar is left")

    def test_xfce_panel_status_tray(self):
        panel = hosts.XfcePanel().__enter__()
        self.addCleanup(panel.__exit__, None, None, None)
        self.shell = self.start_shell()
        self.assertTrue(guilib.wait_until(lambda: len(set(hosts.watcher_items() or [])) == 2,
                                          20), f"watcher lists {hosts.watcher_items()}")
        self.check_clicks("xfce4-panel")

    def test_watcher_started_after_the_application_with_gtk_sni_tray(self):
        tray = hosts.SniTray().__enter__()
        self.addCleanup(tray.__exit__, None, None, None)
        self.shell = self.start_shell()
        # This watcher owns its name before it serves its object: the first registrations fail.
        tray.start_watcher()
        self.assertTrue(guilib.wait_until(lambda: len(set(hosts.watcher_items() or [])) == 2,
                                          20), f"watcher lists {hosts.watcher_items()}")
        tray.start_tray()
        self.check_clicks("gtk-sni-tray")

    def test_fallback_icons_in_trayer(self):
        trayer = hosts.Trayer().__enter__()
        self.addCleanup(trayer.__exit__, None, None, None)
        self.shell = self.start_shell()
        self.check_clicks("trayer", hosts.TRAYER_WIDTH, left_opens_menu=True)


if __name__ == "__main__":
    unittest.main()
