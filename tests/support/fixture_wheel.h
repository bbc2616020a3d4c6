#pragma once
// A wheel made at test time, so pip installs a server with no package index:
// run `python3 -c kWheelMaker <folder>` and point pip at the folder
// (PIP_NO_INDEX=1, PIP_FIND_LINKS=<folder>). The package "norbrel-fixture"
// holds the module norbrel_fixture, which answers "initialize" and
// "tools/list" (one tool, "fixture_tool") over stdio when run with -m.

namespace test_support {

// The wheel: a module of the standard library's kind only
// that answers "initialize" and "tools/list" when run as a program, and a
// stand-in for Playwright's browser installer.
inline const char* kWheelMaker = R"(import os, sys, zipfile
out = sys.argv[1]
server = """import json, sys
for line in sys.stdin:
    m = json.loads(line)
    if "id" not in m:
        continue
    if m["method"] == "initialize":
        r = {"protocolVersion": "2024-11-05", "capabilities": {}}
    else:
        r = {"tools": [{"name": "fixture_tool"}]}
    print(json.dumps({"jsonrpc": "2.0", "id": m["id"], "result": r}), flush=True)
"""
files = {
    "norbrel_fixture/__init__.py": "VALUE = 42\n",
    "norbrel_fixture/__main__.py": server,
    "playwright/__init__.py": "",
    "playwright/__main__.py": "import sys\nprint('installed ' + ' '.join(sys.argv[1:]))\n",
    "norbrel_fixture-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: norbrel-fixture\nVersion: 1.0\n",
    "norbrel_fixture-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = "".join(name + ",,\n" for name in files) + "norbrel_fixture-1.0.dist-info/RECORD,,\n"
with zipfile.ZipFile(os.path.join(out, "norbrel_fixture-1.0-py3-none-any.whl"), "w") as z:
    for name, text in files.items():
        z.writestr(name, text)
    z.writestr("norbrel_fixture-1.0.dist-info/RECORD", record)
)";

} // namespace test_support
