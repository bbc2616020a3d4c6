#!/usr/bin/env python3
"""Prints, separated by ';', the tests under the given folder that measure the
window's stalls (their body uses UiStallMeter), as Suite.Name.

A stall figure measures the machine as much as the code: these tests get the
machine to themselves (see tests/CMakeLists.txt)."""
import pathlib
import re
import sys

HEAD = re.compile(r"^TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.MULTILINE)

names = []
for path in sorted(pathlib.Path(sys.argv[1]).rglob("*.cpp")):
    text = path.read_text(encoding="utf-8", errors="replace")
    heads = list(HEAD.finditer(text))
    for i, head in enumerate(heads):
        end = heads[i + 1].start() if i + 1 < len(heads) else len(text)
        if "UiStallMeter" in text[head.end():end] and not head.group(2).startswith("DISABLED_"):
            names.append(f"{head.group(1)}.{head.group(2)}")
print(";".join(names), end="")
