"""The window against the sidecar's start: a page that failed while the server was starting is
loaded again once it answers (also after the user opened the window early), a proxy setting does
not reach the local server, and the access key is in the sidecar's environment only."""

import os
import tempfile
import unittest

import guilib
import tray_host


def rendered(wid, shot):
    info = guilib.window_info(wid)
    if not info["mapped"]:
        return False
    centre = (info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
    return guilib.pixel(guilib.screenshot(shot), *centre) == guilib.STANDIN_COLOUR


def environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


class WindowSidecarTest(unittest.TestCase):
    def test_window_opened_during_the_poll_shows_the_page_once_the_server_answers(self):
        host = tray_host.start_host()
        self.addCleanup(lambda: tray_host.stop_host(host))
        client = tray_host.TrayHostClient()
        # The server listens only after four seconds: the first load fails.
        with guilib.Shell(env={"STANDIN_DELAY_MS": "4000"}) as shell:
            items = client.wait_for_items(2)
            ids = {client.properties(i)["Id"]: i for i in range(len(items))}
            ids.pop("main")
            (_, shell_index), = ids.items()
            wid = guilib.main_window()
            client.click(shell_index, "Open Orvantine")
            self.assertTrue(guilib.wait_until(lambda: guilib.window_info(wid)["mapped"], 10))
            self.assertNotIn("Server ready", shell.log(), "the server answered too early")
            self.assertTrue(guilib.wait_until(lambda: "Server ready" in shell.log(), 20),
                            shell.log())
            shot = os.path.join(shell.root, "page.png")
            self.assertTrue(guilib.wait_until(lambda: rendered(wid, shot), 15),
                            "the window kept the failed page after the server answered")

    def test_a_proxy_setting_does_not_reach_the_local_server(self):
        # Nothing listens on port 9: anything sent to the proxy fails.
        proxy = "http://127.0.0.1:9"
        env = {name: proxy for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy")}
        with guilib.Shell(env=env) as shell:
            wid = guilib.main_window()
            shot = os.path.join(shell.root, "page.png")
            self.assertTrue(guilib.wait_until(lambda: rendered(wid, shot), 25),
                            "the page did not load with a proxy set:\n" + shell.log())

    def test_the_key_is_in_the_sidecars_environment_only(self):
        key = "k3y-5d41402abc4b2a76"
        report = os.path.join(tempfile.gettempdir(), f"key-sidecar-{os.getpid()}.env")
        with guilib.Shell(env={"ORVANTINE_API_KEY": key, "STANDIN_REPORT": report}) as shell:
            wid = guilib.main_window()
            shot = os.path.join(shell.root, "page.png")
            self.assertTrue(guilib.wait_until(lambda: rendered(wid, shot), 25), shell.log())
            with open(report) as f:
                sidecar = int(next(l for l in f if l.startswith("pid="))[4:])
            shell.track()
            holders = {pid: guilib._command(pid) for pid in shell.seen
                       if any(key.encode() in v for v in environ(pid))}
            commands = [guilib._command(pid) for pid in shell.seen]
            self.assertTrue(any("WebKitWebProcess" in c for c in commands), commands)
            self.assertTrue(any("WebKitNetworkProcess" in c for c in commands), commands)
            self.assertEqual(list(holders), [sidecar], holders)
            self.assertIn(b"API_KEY=" + key.encode(), environ(sidecar))
            self.assertFalse(any(v.startswith(b"ORVANTINE_API_KEY=") for v in environ(sidecar)))
            self.assertNotIn(key, shell.log())
        os.remove(report)


if __name__ == "__main__":
    unittest.main()
