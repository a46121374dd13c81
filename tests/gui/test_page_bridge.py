"""Pages call native commands through the bridge in the real window: the test page runs one table
of calls and posts each outcome to the stand-in, from the local page, from an iframe of another
origin inside it, from sandboxed iframes of its own address, and after the window has gone on to a
numeric host and to another port."""

import json
import os
import re
import subprocess
import unittest

import guilib

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "bridge")
OTHER_PORT = "3580"
HUGE = "invalid message: it is 17825859 bytes long; the limit is 16777216 bytes"


def refused(key):
    return ("not_allowed", f"Command {key} not allowed by ACL")


# name → outcome from the local page: a value, or (kind, message); "events" is what a listener
# heard of the page's own emits before it stopped listening.
LOCAL = {
    "app_name": "Orvantine",
    "window_title": "Orvantine",
    "path_join": "a/b",
    "join_bad_paths": ("bad_arguments", None),
    "events": [1, 2, 3],
    "mixed_kinds": {"wrong": 0, "refused": 0},
    "channel_fetch": {"values": [], "closed": True},
    "resources_close": ("failed", "resource 99 does not exist"),
    "set_size": refused("plugin:window|set_size"),
    "create": refused("plugin:window|create"),
    "app_hide": refused("plugin:app|app_hide"),
    "stdin_write": refused("plugin:shell|stdin_write"),
    "window_case": refused("plugin:Window|close"),
    "no_prefix": ("not_found", "Command foo not found"),
    "bad_rid_type": ("bad_arguments",
                     'invalid argument "rid": expected an integer from 0 to 4294967295, '
                     'found string'),
    "missing_rid": ("bad_arguments", 'missing argument "rid"'),
    "unknown_member": ("bad_arguments", 'unknown argument "label"'),
    "args_not_object": ("bad_arguments", 'invalid message: "args" must be an object, found number'),
    "huge": ("bad_arguments", HUGE),
    "too_deep": ("bad_arguments", "invalid message: nested deeper than 128 levels"),
    "lone_high": ("bad_arguments", re.compile(
        r"invalid message: not JSON: .*surrogate U\+D800\.\.U\+DBFF must be followed by")),
    "lone_low": ("bad_arguments", re.compile(
        r"invalid message: not JSON: .*surrogate U\+DC00\.\.U\+DFFF must follow")),
    "just_over": ("bad_arguments", re.compile(
        r"invalid message: it is 1677721[789] bytes long; the limit is 16777216 bytes$")),
    "just_under": ("bad_arguments", 'unknown argument "pad"'),
}

# From any other page every "plugin:" call is refused before its arguments are read. The
# channel-data command is exempt from the grants, a key without "plugin:" is not checked, and a
# message that cannot be read is refused before the check.
REMOTE = {name: refused(key) for name, key in [
    ("app_name", "plugin:app|name"),
    ("window_title", "plugin:window|title"),
    ("path_join", "plugin:path|join"),
    ("join_bad_paths", "plugin:path|join"),
    ("events", "plugin:event|listen"),
    ("resources_close", "plugin:resources|close"),
    ("bad_rid_type", "plugin:resources|close"),
    ("missing_rid", "plugin:resources|close"),
    ("unknown_member", "plugin:resources|close"),
    ("just_under", "plugin:resources|close"),
]}
REMOTE = {**LOCAL, **REMOTE, "mixed_kinds": {"wrong": 0, "refused": 200}}


class PageBridgeTest(unittest.TestCase):
    def test_calls_are_checked_by_the_calling_frames_address(self):
        shell = guilib.Shell()
        posts = os.path.join(shell.root, "posts.txt")
        shell.env.update({"STANDIN_PAGES": PAGES, "STANDIN_POSTS": posts})
        # The same pages under another port, from a second stand-in.
        other = subprocess.Popen([os.path.join(guilib.bin_dir(), "binaries", "bun-server")],
                                 env=dict(shell.env, PORT=OTHER_PORT),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with shell:
                done = guilib.wait_until(
                    lambda: self._scenes(posts).get("port", {}).get("done"), 90)
                scenes = self._scenes(posts)
                self.assertTrue(done, f"the pages did not finish: {sorted(scenes)}\n{shell.log()}")
        finally:
            other.terminate()
            other.wait(10)

        self.assertEqual(sorted(scenes), ["iframe", "local", "numeric", "port", "sandboxed",
                                          "sandboxed_same_origin"])
        # A sandbox without allow-same-origin gives the frame an opaque origin: remote, whatever
        # its address; with allow-same-origin the frame keeps the page's origin and its grants.
        for scene, expected in [("local", LOCAL), ("iframe", REMOTE), ("numeric", REMOTE),
                                ("port", REMOTE), ("sandboxed", REMOTE),
                                ("sandboxed_same_origin", LOCAL)]:
            outcomes = scenes[scene]
            for name, want in expected.items():
                with self.subTest(scene=scene, call=name):
                    got = outcomes.get(name)
                    self.assertIsNotNone(got, f"no outcome for {name}")
                    if isinstance(want, tuple):
                        self.assertFalse(got["ok"], got)
                        self.assertTrue(got["error"], "the rejection is not an Error")
                        kind, message = want
                        self.assertEqual(got["kind"], kind, got)
                        if message is None:
                            # Bad arguments name the argument.
                            self.assertIn('"paths"', got["message"])
                        elif isinstance(message, re.Pattern):
                            self.assertRegex(got["message"], message)
                        else:
                            self.assertEqual(got["message"], message)
                    else:
                        self.assertTrue(got["ok"], got)
                        self.assertEqual(got["value"], want)
        # A frame of another origin cannot reach the local page's bridge either.
        self.assertEqual(scenes["iframe"]["parent_api"]["value"], "blocked")

    @staticmethod
    def _scenes(path):
        scenes = {}
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except OSError:
            return scenes
        for line in lines:
            if not line.strip():
                continue
            outcome = json.loads(line)
            scenes.setdefault(outcome["scene"], {})[outcome["name"]] = outcome
        return scenes


if __name__ == "__main__":
    unittest.main()
