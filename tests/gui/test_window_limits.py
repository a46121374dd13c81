"""Under a window manager the main window keeps its smallest size and has no largest one."""

import subprocess
import unittest

import guilib


def resize(wid, width, height):
    subprocess.run(["xdotool", "windowsize", str(wid), str(width), str(height)], check=True)


class WindowLimitsTest(unittest.TestCase):
    def test_smallest_size_holds_and_there_is_no_upper_limit(self):
        with guilib.WindowManager(), guilib.Shell() as shell:
            wid = guilib.main_window()
            self.assertTrue(guilib.wait_until(lambda: guilib.window_info(wid)["mapped"], 60))
            size = lambda: (guilib.window_info(wid)["width"], guilib.window_info(wid)["height"])
            self.assertTrue(guilib.wait_until(lambda: size() == (1280, 800), 5), size())

            for asked, expected in [((500, 400), (900, 600)), ((1000, 300), (1000, 600)),
                                    ((1700, 1000), (1700, 1000))]:
                resize(wid, *asked)
                got = guilib.wait_until(lambda: size() == expected and size(), 5)
                self.assertTrue(got, f"asked {asked}, expected {expected}, got {size()}")
            self.assertTrue(shell.running())


if __name__ == "__main__":
    unittest.main()
