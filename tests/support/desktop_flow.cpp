#include "tests/support/desktop_flow.h"

#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace test_support {

DesktopFlow::DesktopFlow(QString program, QSize screen) : _program(std::move(program)) {
    if (!XvfbSession::available() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        _error = QStringLiteral("Xvfb or xdotool missing (scripts/deps installs them)");
        return;
    }
    if (!KeyringSession::ensure()) {
        _error = QStringLiteral("the test keyring did not start");
        return;
    }
    _x = std::make_unique<XvfbSession>(screen);
    if (!_x->isRunning()) {
        _error = QStringLiteral("Xvfb did not start: ") + _x->error();
        return;
    }
    _home = std::make_unique<TempHome>();
    const QString runtime = _home->file(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // TempHome has pointed HOME and the XDG folders here; the child inherits them.
    _env = QProcessEnvironment::systemEnvironment();
    _env.insert(QStringLiteral("DISPLAY"), _x->display());
    _env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    _env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    _env.insert(QStringLiteral("NORBREL_LOG"), QStringLiteral("stderr"));
    _env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
}

DesktopFlow::~DesktopFlow() {
    if (isRunning()) {
        _process->kill();
        _process->waitForFinished(kWaitMs);
    }
}

bool DesktopFlow::start(const QStringList& args) {
    if (!available()) return false;
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(_env);
    // The log goes to a file: a pipe nobody reads while a test waits on an X
    // tool would fill and stall the program.
    QDir().mkpath(shotsFolder());
    // Named for the test too: the tests of one suite run side by side and share its folder.
    _logPath = shotsFolder() + QStringLiteral("/program_%1_%2.log").arg(testName()).arg(++_starts);
    QFile::remove(_logPath);
    _process->setStandardErrorFile(_logPath);
    _process->setStandardOutputFile(QProcess::nullDevice());
    _process->start(_program, args);
    return _process->waitForStarted(kWaitMs);
}

int DesktopFlow::stop() {
    if (!_process) return -1;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate(); // SIGTERM
        if (!_process->waitForFinished(kWaitMs)) {
            _process->kill();
            _process->waitForFinished(kWaitMs);
            return -1;
        }
    }
    return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

QByteArray DesktopFlow::log() const {
    QFile file(_logPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int DesktopFlow::countInLog(const QByteArray& line) const { return static_cast<int>(log().count(line)); }

bool DesktopFlow::waitForLog(const QByteArray& line, int count, int ms) {
    QDeadlineTimer deadline(ms);
    while (countInLog(line) < count && !deadline.hasExpired() && isRunning()) _process->waitForFinished(100);
    return countInLog(line) >= count;
}

bool DesktopFlow::waitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired() && isRunning()) _process->waitForFinished(100);
    return done();
}

namespace {

// Waits until the dialog `name` is open, Tabs to its `button` and presses it;
// false when the dialog did not come, the button was not reached or the dialog stayed.
bool answerDialog(DesktopFlow& flow, const QByteArray& name, const QString& button) {
    const QByteArray shown = "[UI] Dialog shown: " + name;
    const QByteArray closed = "[UI] Dialog closed: " + name;
    if (!flow.waitForLog(shown, flow.countInLog(closed) + 1)) return false;
    if (!flow.focusOn(button)) return false;
    flow.keys({QStringLiteral("space")});
    return flow.waitForLog(closed, flow.countInLog(shown));
}

} // namespace

bool DesktopFlow::startAtFirstRunPage() {
    if (!start() || waitForWindow().isEmpty()) return false;
    if (!waitForLog("[UI] Dialog shown: configurationRequired")) return false;
    keys({QStringLiteral("Return")});
    return waitForLog("[UI] Page shown: startupWizardScreen");
}

bool DesktopFlow::answerHintOfferLater() {
    return answerDialog(*this, "generateToolHints", QStringLiteral("laterButton"));
}

bool DesktopFlow::dismissMissingHintsWarning() {
    return answerDialog(*this, "missingToolHints", QStringLiteral("cancelButton"));
}

QString DesktopFlow::focused() const {
    static const QByteArray marker = "[UI] Focus: ";
    const QByteArray all = log();
    const qsizetype at = all.lastIndexOf(marker);
    if (at < 0) return {};
    const qsizetype end = all.indexOf('\n', at);
    return QString::fromUtf8(all.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size())).trimmed();
}

bool DesktopFlow::focusOn(const QString& objectName, const QString& key, int limit) {
    // A dialog that opens or closes moves the focus by itself; a press sent
    // while it does would be paired with the dialog's move and its own move
    // would come after the last press, one widget too far. Let it settle first.
    for (int lines = countInLog("[UI] Focus: "); isRunning();) {
        waitForLog("[UI] Focus: ", lines + 1, 250);
        const int now = countInLog("[UI] Focus: ");
        if (now == lines) break;
        lines = now;
    }
    if (focused() == objectName) return true;
    // Tab always moves the focus, so its line is awaited as long as a loaded
    // machine needs: a second press sent before the first one's line would
    // carry the focus past the widget unseen. Another key may move it nowhere
    // and say nothing, so its wait covers only this one press.
    const bool alwaysMoves = key == QLatin1String("Tab") || key == QLatin1String("shift+Tab");
    for (int i = 0; i < limit && isRunning(); ++i) {
        const int before = countInLog("[UI] Focus: ");
        keys({key});
        waitForLog("[UI] Focus: ", before + 1, alwaysMoves ? 30000 : 3000);
        if (focused() == objectName) return true;
    }
    return false;
}

bool DesktopFlow::openHomePage(const QString& entry, const QByteArray& page) {
    const QByteArray shown = "[UI] Page shown: " + page;
    const int before = countInLog(shown);
    for (int attempt = 0; attempt < 3 && isRunning(); ++attempt) {
        if (!focusOn(QStringLiteral("leadingButton"), QStringLiteral("shift+Tab"), 60)) continue;
        keys({QStringLiteral("space")});
        // The rail takes the focus on its first enabled entry.
        if (!waitUntil([this] { return focused().startsWith(QLatin1String("nav")); }, 10000)) continue;
        if (!focusOn(entry, QStringLiteral("Tab"), 6)) continue;
        keys({QStringLiteral("Return")});
        if (waitForLog(shown, before + 1, 30000)) return true;
    }
    return false;
}

bool DesktopFlow::openWorkflows() { return openHomePage(QStringLiteral("navWorkflows"), "WorkflowListScreen"); }
bool DesktopFlow::openSettings() { return openHomePage(QStringLiteral("navSettings"), "startupWizardScreen"); }
bool DesktopFlow::openAssistant() { return openHomePage(QStringLiteral("navAssistant"), kAssistantPage); }

QString DesktopFlow::waitForWindow(const QString& titleRegex) {
    const QString id =
        tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titleRegex})
            .section(QLatin1Char('\n'), 0, 0);
    // There is no window manager to hand out the input focus: the window
    // takes it here, and with it the program's own keyboard focus.
    if (!id.isEmpty()) tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    return id;
}

void DesktopFlow::keys(const QStringList& names) {
    for (const QString& name : names)
        tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), name});
}

void DesktopFlow::repeat(const QString& key, int times) {
    for (int i = 0; i < times; ++i) keys({key});
}

void DesktopFlow::type(const QString& text) {
    tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

QString DesktopFlow::shotsFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString suite = info ? QString::fromLatin1(info->test_suite_name()) : QStringLiteral("misc");
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + suite);
}

QString DesktopFlow::testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? QString::fromLatin1(info->name()) : QStringLiteral("misc");
}

QString DesktopFlow::shot(const QString& step) {
    const QString folder = shotsFolder();
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + testName() + QLatin1Char('_') +
                         QStringLiteral("%1_").arg(++_shots, 2, 10, QLatin1Char('0')) + step + ".png";
    QFile::remove(path);
    tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QFile::exists(path) ? path : QString();
}

QString DesktopFlow::tool(const QString& program, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(_env);
    p.start(program, args);
    p.waitForFinished(kWaitMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QSize DesktopFlow::windowSize(const QString& windowId) const {
    const QString out = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), windowId});
    const auto m = QRegularExpression(QStringLiteral(R"(Geometry: (\d+)x(\d+))")).match(out);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

namespace {

xcb_connection_t* connectTo(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
    if (!xcb_connection_has_error(c)) return c;
    xcb_disconnect(c);
    return nullptr;
}

xcb_atom_t atomOf(xcb_connection_t* c, const char* atomName) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(atomName)), atomName), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

// False when the display took no connection, so the caller can say why the window never heard it.
bool sendDeleteWindow(const QString& display, const QString& windowId) {
    xcb_connection_t* c = connectTo(display);
    if (!c) return false;
    const auto atom = [c](const char* atomName) { return atomOf(c, atomName); };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = windowId.toUInt();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip before the hang-up: a busy server that sees the connection
    // close before it has read the request drops the request with it, and a
    // flush only puts it on the socket.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

} // namespace

bool DesktopFlow::closeWindow(const QString& windowId, const QByteArray& heard) {
    // A loaded machine can leave the program's loop busy for longer than one
    // wait; the request is sent again every few seconds until the usual limit.
    const int before = countInLog(heard);
    QDeadlineTimer deadline(kWaitMs);
    int sent = 0, refused = 0;
    while (isRunning() && !deadline.hasExpired()) {
        ++(sendDeleteWindow(_x->display(), windowId) ? sent : refused);
        if (waitForLog(heard, before + 1, 3000)) return true;
    }
    if (countInLog(heard) > before) return true;
    // Its log stops where it stopped, not why: what blocked the window's loop is on its stacks.
    // A window the program made anew since (its id changed) would never hear it either.
    if (isRunning()) {
        const QString name = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windowId});
        const QString windows = tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                                 QString::number(_process->processId())});
        std::cerr << "The program never heard the close request (sent " << sent << " times; the display refused "
                  << refused << " connections) to window " << windowId.toStdString() << " ("
                  << (name.isEmpty() ? "gone" : name.toStdString()) << "; the program's windows: "
                  << QString(windows).replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString() << "); its threads:\n"
                  << stacks().toStdString() << std::endl;
        // A key tells a loop that hears the display and drops only the request from one that hears nothing.
        const int lines = countInLog("[UI] Focus: ");
        keys({QStringLiteral("Tab")});
        std::cerr << "A Tab after that " << (waitForLog("[UI] Focus: ", lines + 1, 10000) ? "moved" : "did not move")
                  << " the program's focus." << std::endl;
    }
    return false;
}

namespace {

QByteArray readProcFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("(unreadable)");
}

// The kernel's side of each thread; its user-space stack needs a debugger.
QString stacksFromProc(qint64 pid) {
    const QString root = QStringLiteral("/proc/%1/task").arg(pid);
    QString out;
    for (const QString& tid : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString at = root + QLatin1Char('/') + tid + QLatin1Char('/');
        const QByteArray stat = readProcFile(at + QStringLiteral("stat"));
        const qsizetype close = stat.lastIndexOf(')');
        out += QStringLiteral("Thread %1 (%2) state %3 wchan %4 syscall %5\n")
                   .arg(tid, QString::fromUtf8(readProcFile(at + QStringLiteral("comm"))),
                        QString::fromLatin1(close > 0 ? stat.mid(close + 2, 1) : QByteArray("?")),
                        QString::fromUtf8(readProcFile(at + QStringLiteral("wchan"))),
                        QString::fromUtf8(readProcFile(at + QStringLiteral("syscall"))));
        out += QString::fromUtf8(readProcFile(at + QStringLiteral("stack"))) + QLatin1Char('\n');
    }
    return out;
}

} // namespace

QString DesktopFlow::stacks() const {
    if (!isRunning()) return QStringLiteral("(the program has ended)");
    const qint64 pid = _process->processId();
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (!gdb.isEmpty()) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(gdb, {QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid),
                      QStringLiteral("-ex"), QStringLiteral("set pagination off"), QStringLiteral("-ex"),
                      QStringLiteral("thread apply all bt")});
        // Bounded: a test's own time limit must still leave room for its tear-down.
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        const QString out = QString::fromLocal8Bit(p.readAll());
        if (out.contains(QLatin1String("Thread "))) return out;
        // Not allowed to attach (ptrace rules), or it found nothing: the kernel's view still helps.
        return out + QStringLiteral("\n") + stacksFromProc(pid);
    }
    return stacksFromProc(pid);
}

QString DesktopFlow::copyFocusedText() { return copiedBy({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}); }

QString DesktopFlow::copiedBy(const QStringList& names) {
    xcb_connection_t* c = isRunning() ? connectTo(_x->display()) : nullptr;
    if (!c) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = atomOf(c, "CLIPBOARD");
    const xcb_atom_t utf8 = atomOf(c, "UTF8_STRING");
    const xcb_atom_t into = atomOf(c, "NORBREL_FLOW_COPY");
    // The clipboard is this window's first, so the program's copy shows as
    // the clipboard being taken away (an event), and an earlier copy of the
    // program's can never be read in its place.
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip: the owner is set
    keys(names);

    // Selection events reach the window whatever its event mask.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(nullptr, &std::free);
    const auto arrived = [&](uint8_t type) {
        event.reset();
        return waitUntil(
            [&] {
                while (!event) {
                    xcb_generic_event_t* next = xcb_poll_for_event(c);
                    if (!next) return false;
                    if ((next->response_type & 0x7f) == type) event.reset(next);
                    else std::free(next);
                }
                return true;
            },
            30000);
    };
    QString text;
    if (arrived(XCB_SELECTION_CLEAR)) {
        xcb_convert_selection(c, window, clipboard, utf8, into, XCB_CURRENT_TIME);
        xcb_flush(c);
        if (arrived(XCB_SELECTION_NOTIFY) &&
            reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
            if (reply)
                text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                         xcb_get_property_value_length(reply));
            std::free(reply);
        }
    }
    xcb_destroy_window(c, window);
    xcb_disconnect(c);
    return text;
}

} // namespace test_support
