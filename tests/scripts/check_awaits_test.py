#!/usr/bin/env python3
"""scripts/check-awaits on single lines: each case is a piece of source and
whether the check must flag it (once)."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CHECK = os.path.join(ROOT, "scripts", "check-awaits")

loader = importlib.machinery.SourceFileLoader("check_awaits", CHECK)
spec = importlib.util.spec_from_loader("check_awaits", loader)
check_awaits = importlib.util.module_from_spec(spec)
loader.exec_module(check_awaits)

MUST_FLAG = [
    "co_await saveSession(SessionData(std::move(f)), *_currentSessionFile);",
    "co_await Suspend{&s->waiter};",
    "auto a = co_await _http({\"POST\", uri, body, timeout});",
    "HttpStream s = co_await client.openStream(request, {}, cancel);",
    "const int n = co_await QtConcurrent::run([x] { return x * 2; });",
    "co_await run([&]() mutable { ++calls; });",
    "co_await client.send(HttpRequest::get(QUrl(url)).withTimeout(limit));",
    "co_await store->setString(QString::fromLatin1(kKey), value);",
    "co_await WorkflowMemoryService(*db).storeMemory(key, std::move(value));",
    "co_await sendOptional(std::optional<std::int64_t>(size));",
    "co_await write(static_cast<QString>(name));",
    "co_await mcp_core::runProcess(program, QStringList{u\"--version\"_s});",
    "co_return co_await send(\n        makeRequest(path,\n                    Json(body)));",
    "if (!co_await start(std::string(\"x\"))) return;",
    # A wait inside a condition: an if, while or for, or an operand of && || ?:.
    "if (client &&\n    co_await _push(*client, unread, line))\n    log.info(done);",
    "if (co_await checking || _isGenerating) co_return;",
    "while (auto e = co_await reader.next()) events.push_back(*e);",
    "if (!co_await navigator->mayLeave()) co_return false;",
    "for (int i = 0; co_await more(i); ++i) {}",
    "const bool ok = co_await check() && Ready(x);",
    "co_return ready ? co_await cached() : fallback;",
    "show(done || (count(co_await reading) > 0));",
    "if ((co_await store->read(key)).value_or(none) == kTrue) co_return;",
    # The language table held by reference across a wait.
    "const L& l = L::of(this);\nco_await saving;\nshow(l.saved());",
    "const norbrel::L& t = norbrel::L::of();\nconst bool ok = co_await testing;\nlabel->setText(t.done());",
    "const auto& l = L::of(); if (x) { co_await w; } finish(l.done());",
    "const L& l = L::of(); try { co_await w; } catch (...) { report(l, e); }",
]

MUST_NOT_FLAG = [
    "co_await saving;",
    "co_await std::move(writing);",
    "const QString path = co_await locating;",
    "co_await saveSession(std::move(session), *_currentSessionFile);",
    "co_await store->setString(key, mcp_core::json::dump(list));",
    "co_await prefs->setString(QStringLiteral(\"app_theme\"), theme);",
    "auto v = co_await read(\"ds_output_retention_days\");",
    "co_await Clock::instance().sleep(30s);",
    "co_await qCoro(process).waitForFinished(limit);",
    "co_await store->remove(QLatin1String(\"k\") + QLatin1Char('/') + name);",
    "co_await QCoro::sleepFor(std::chrono::milliseconds(20));",
    "// co_await saveSession(SessionData(f), path);",
    "/* co_await Suspend{&w}; */ co_await waiting;",
    "const QString text = \"co_await Suspend{&w}\"; co_await waiting;",
    "co_await f(a, b[1], c->d.e(), Q_ARG(int, 3));",
    # A wait beside a condition, not inside one.
    "if (client) unread = co_await holdServerList(*client);",
    "const bool pushed = co_await _push(*client, unread, line);\nif (client && pushed) log.info(done);",
    "auto&& result = co_await f(); const auto& [a, b] = co_await g();",
    "while (true) {\n    auto e = co_await reader.next();\n    if (!e) break;\n}",
    "if (ready) {\n    co_await w;\n}",
    "for (const auto& m : co_await loadCustomModels()) models.push_back(m);",
    "run(ok && [](W w) -> QCoro::Task<void> { co_await w; }(x));",
    # The language table read again after the wait, or not held across one.
    "const L& l = L::of(this); show(l.start()); co_await w; show(L::of(this).done());",
    "co_await w; const L& l = L::of(); show(l.done());",
    "{ const L& l = L::of(); show(l.a()); } co_await w; { const L& l = L::of(); show(l.b()); }",
    "const L& l = L::of(); show(l.a()); run([]() -> QCoro::Task<void> { co_await w; const L& l = L::of(); f(l.b()); });",
    "const L& l = L::of(); f(l.a()); co_await w; label.setText(all.size()); x.l = 1;",
    "const L& l = L::of(); connect(b, [this] { [](QPointer<W> s) -> QCoro::Task<void> { co_await w; }(this); });"
    " label(l.done());",
]


class CheckAwaits(unittest.TestCase):
    def test_must_flag(self):
        for line in MUST_FLAG:
            with self.subTest(line):
                self.assertEqual(len(check_awaits.check_text(line)), 1, line)

    def test_must_not_flag(self):
        for line in MUST_NOT_FLAG:
            with self.subTest(line):
                self.assertEqual(check_awaits.check_text(line), [], line)

    def test_a_hit_names_file_and_line(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "lib"))
            with open(os.path.join(root, "lib", "a.cpp"), "w") as f:
                f.write("QCoro::Task<void> f() {\n    co_await saving;\n\n    co_await g(Big{1});\n}\n")
            done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.splitlines(),
                         ["lib/a.cpp:4: co_await builds a temporary Big; await a named local"])

    def test_the_tree_is_clean(self):
        done = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
