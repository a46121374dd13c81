"""Only our own sidecar's pages get the grants, and the window shows no other program's page: an
impostor that holds the port before the start (the give-up path), and one that appears on the
other address family after "ready", before the page reloads. The honest start, where the same
page gets every grant, is the page bridge test."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import guilib

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "trust", "index.html")
NOTICE_COLOUR = "#ff6b6b"
IMPOSTOR_COLOUR = "#aa2200"
OURS_COLOUR = "#123456"


class Server:
    """A stand-in server that is not the shell's sidecar, with its own pages and reports."""

    def __init__(self, name, family=None, colour=IMPOSTOR_COLOUR):
        # Outside the shell's folder, which goes with the shell.
        self.root = tempfile.mkdtemp(prefix="orvantine-" + name + "-")
        root = self.root
        self.pages = os.path.join(root, name + "-pages")
        os.makedirs(self.pages)
        with open(PAGE) as f:
            page = f.read()
        with open(os.path.join(self.pages, "index.html"), "w") as f:
            f.write(page.replace(OURS_COLOUR, colour))
        self.posts = os.path.join(root, name + "-posts.txt")
        self.requests = os.path.join(root, name + "-requests.txt")
        env = dict(os.environ, STANDIN_PAGES=self.pages, STANDIN_POSTS=self.posts,
                   STANDIN_REQUEST_LOG=self.requests)
        if family:
            env["STANDIN_FAMILY"] = family
        self.proc = subprocess.Popen([os.path.join(guilib.bin_dir(), "binaries", "bun-server")],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert self.proc.stdout.readline().startswith(b"listening"), "the server did not listen"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def reports(self):
        return read_reports(self.posts)

    def requests_made(self):
        try:
            with open(self.requests) as f:
                return f.read().splitlines()
        except OSError:
            return []


def read_reports(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f.read().splitlines() if line.strip()]
    except OSError:
        return []


def granted(reports):
    return [r for r in reports for o in (r["outcomes"] or {}).values() if o["ok"]]


class PageTrustTest(unittest.TestCase):
    def test_impostor_before_start_is_never_shown_nor_granted(self):
        shell = guilib.Shell()
        impostor = Server("impostor")
        try:
            with shell:
                wid = guilib.main_window()
                shot = os.path.join(shell.root, "notice.png")

                def notice_visible():
                    return (guilib.window_info(wid)["mapped"] and
                            guilib.colour_count(guilib.screenshot(shot), NOTICE_COLOUR) > 200)

                self.assertTrue(guilib.wait_until(notice_visible, 60, interval=0.2),
                                "the error notice never became visible\n" + shell.log())
                # The notice stands alone: nothing of the impostor's page, its title untouched.
                self.assertEqual(guilib.colour_count(shot, IMPOSTOR_COLOUR), 0)
                self.assertEqual(guilib.window_info(wid)["name"], guilib.TITLE)
                self.assertEqual(shell.wait_exit(30), 1)
                self.assertIn("another process listens on the server's port", shell.log())
        finally:
            impostor.stop()
        # The window did ask the impostor for the page, which never ran.
        self.assertIn("GET /", impostor.requests_made())
        self.assertEqual(granted(impostor.reports()), [])
        impostor.remove()

    def test_impostor_on_the_other_family_after_ready_takes_no_reload(self):
        shell = guilib.Shell(env={"STANDIN_FAMILY": "4"})
        ours_pages = os.path.join(shell.root, "ours-pages")
        os.makedirs(ours_pages)
        shutil.copy(PAGE, ours_pages)
        ours_posts = os.path.join(shell.root, "ours-posts.txt")
        shell.env.update({"STANDIN_PAGES": ours_pages, "STANDIN_POSTS": ours_posts})
        impostor = None
        try:
            with shell:
                wid = guilib.main_window()
                first = guilib.wait_until(
                    lambda: [r for r in read_reports(ours_posts) if r["load"] == "first"], 60)
                self.assertTrue(first, "our page did not report\n" + shell.log())
                # Our own sidecar's page holds the grants.
                self.assertEqual(first[-1]["outcomes"]["app_name"],
                                 {"ok": True, "value": "Orvantine"})
                self.assertTrue(first[-1]["outcomes"]["set_title"]["ok"])

                impostor = Server("impostor", family="6")
                open(os.path.join(ours_pages, "go"), "w").close()
                self.assertTrue(guilib.wait_until(
                    lambda: "is not shown: another process listens" in shell.log(), 30),
                    "the reload was not refused\n" + shell.log())
                shot = guilib.screenshot(os.path.join(shell.root, "after.png"))
                info = guilib.window_info(wid)
                self.assertTrue(info["mapped"])
                # Neither server's page is shown: whoever answered, the port is not ours alone.
                for colour in (IMPOSTOR_COLOUR, OURS_COLOUR):
                    self.assertEqual(guilib.colour_count(shot, colour), 0, colour)
                self.assertEqual(
                    granted([r for r in read_reports(ours_posts) if r["load"] == "again"]), [])
        finally:
            if impostor:
                impostor.stop()
        self.assertEqual(granted(impostor.reports()), [])
        impostor.remove()


if __name__ == "__main__":
    unittest.main()
