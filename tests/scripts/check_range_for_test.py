#!/usr/bin/env python3
"""scripts/check-range-for on small pieces of source: each case declares what
its accessors return, then a loop, and says whether the check must flag it."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CHECK = os.path.join(ROOT, "scripts", "check-range-for")

loader = importlib.machinery.SourceFileLoader("check_range_for", CHECK)
spec = importlib.util.spec_from_loader("check_range_for", loader)
check_range_for = importlib.util.module_from_spec(spec)
loader.exec_module(check_range_for)

DECLARATIONS = """
struct Task { const std::vector<Agent>& agents() const; const Agent& agent(int i) const; };
struct Agent { const std::vector<Entry>& internalMcps() const; };
const Agent& agentOf(const Task& t, const QString& id);
Task stored();
std::shared_ptr<Task> shared();
Task* current();
const Task& cached();
"""

MUST_FLAG = [
    'for (const auto& e : agentOf(stored(), "a").internalMcps()) f(e);',
    "for (const auto& a : stored().agents()) f(a);",
    "for (const auto& a : stored().agent(0).items()) f(a);",
    "for (const auto& a : Task(x).agents()) f(a);",
    "for (const auto& a : shared()->agents()) f(a);",
    "for (auto& a : stored().agents().front().items()) f(a);",
    "for (const auto& a : lists()[2]) f(a);",
]

MUST_NOT_FLAG = [
    "const Task t = stored(); for (const auto& a : t.agents()) f(a);",
    "for (const auto& a : stored()) f(a);",
    "for (const auto& a : cached().agents()) f(a);",
    "for (const auto& a : current()->agents()) f(a);",
    "for (const auto& a : Store::instance().agents()) f(a);",
    "for (const auto& a : stored().members) f(a);",
    "for (const QString& s : text.split(',')) f(s);",
    "for (const QString& s : read().split(',')) f(s);",
    "for (int i = 0; i < stored().agents().size(); ++i) f(i);",
    "for (const auto& m : _state.agents()[std::size_t(i)].items()) f(m);",
    "for (const auto& [k, v] : cached().agents()) f(k);",
    "// for (const auto& a : stored().agents()) f(a);",
]


class CheckRangeFor(unittest.TestCase):
    def check(self, line):
        names = check_range_for.returning_names(
            [check_range_for.check_awaits.blank_comments_and_strings(DECLARATIONS + "const X& items() const;")])
        return check_range_for.check_text(line, "<text>", names)

    def test_must_flag(self):
        for line in MUST_FLAG:
            with self.subTest(line):
                self.assertEqual(len(self.check(line)), 1, line)

    def test_must_not_flag(self):
        for line in MUST_NOT_FLAG:
            with self.subTest(line):
                self.assertEqual(self.check(line), [], line)

    def test_a_hit_names_file_and_line_with_accessors_declared_elsewhere(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "lib"))
            with open(os.path.join(root, "lib", "task.h"), "w") as f:
                f.write("struct Task { const std::vector<int>& zzRangeItems() const; };\n")
            with open(os.path.join(root, "lib", "a.cpp"), "w") as f:
                f.write("void g() {\n    h();\n    for (int i : make().zzRangeItems()) use(i);\n}\n")
            done = subprocess.run([sys.executable, CHECK, os.path.join(root, "lib", "a.cpp"),
                                   os.path.join(root, "lib", "task.h")], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1)
        self.assertIn("a.cpp:3: the range-for iterates a call on a temporary", done.stderr)

    def test_the_tree_is_clean(self):
        done = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
