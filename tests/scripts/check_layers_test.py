#!/usr/bin/env python3
"""scripts/check-layers on tiny trees: each case is a layers.txt, a few files
and the lines the check must print (none: it passes)."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

LAYERS = "# ground first\nlib\napp/core\napp/left app/right\napp/top.cpp\n"

CASES = [
    ("a clean tree, includes down and inside one folder and from beside the file",
     {"lib/a.h": "", "lib/b.h": '#include "lib/a.h"\n',
      "app/core/c.h": '#include "lib/b.h"\n#include "d.h"\n#include <vector>\n', "app/core/d.h": "",
      "app/left/l.cpp": '#include "app/core/c.h"\n', "app/top.cpp": '#include "app/left/l.cpp"\n',
      "tests/t.cpp": '#include "app/top.cpp"\n'},
     []),
    ("an include to a higher floor",
     {"lib/a.h": "", "app/core/c.cpp": '#include "lib/a.h"\n\n#include "app/left/l.h"\n', "app/left/l.h": ""},
     ["app/core/c.cpp:3 includes app/left/l.h from a higher floor (app/left above app/core)"]),
    ("an include between peers",
     {"app/left/l.h": "", "app/right/r.cpp": '#include "app/left/l.h"\n'},
     ["app/right/r.cpp:1 includes app/left/l.h from a peer (app/left beside app/right)"]),
    ("a new folder inside a listed one needs no line",
     {"app/core/sub/s.h": "", "app/left/l.h": '#include "app/core/sub/s.h"\n'},
     []),
    ("a folder on no line",
     {"lib/a.h": "", "extra/x.cpp": '#include "lib/a.h"\n'},
     ["extra/x.cpp: extra is on no line of layers.txt"]),
]


def run(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "layers.txt"), "w") as f:
            f.write(layers)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stderr.splitlines()


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                code, lines = run(files)
                self.assertEqual(lines, expected)
                self.assertEqual(code, 1 if expected else 0)

    def test_only_the_platform_launcher_opens_addresses_directly(self):
        layers = "norbrel/platform\nnorbrel/screens\n"
        call = "void f() { QDesktopServices::openUrl(QUrl(u)); }\n"
        code, lines = run({"norbrel/platform/launcher.cpp": call, "norbrel/screens/card.cpp": "\n" + call},
                          layers=layers)
        self.assertEqual(lines, ["norbrel/screens/card.cpp:2 opens an address past the launcher "
                                 "(QDesktopServices::openUrl)"])
        self.assertEqual(code, 1)

    def test_an_entry_listed_twice_is_refused(self):
        code, _ = run({"lib/a.h": ""}, layers="lib\nlib\n")
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
