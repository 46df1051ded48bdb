/*
 * Starts a Chromium process and drives one page in it by exchanging NUL-terminated JSON messages
 * over two pipes. An action on the page becomes a Call, which send writes under a fresh id and
 * then reads until the reply with that id turns up. readMessage cuts the incoming bytes into
 * messages, queues replies in FPending and passes events to handleEvent. Nothing reads in the
 * background, so an error or request the page makes after the last command is recorded only once a
 * later command reads it.
 */
#include "HeadlessBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds the wait for one reply and, separately, the wait for a page's load event.
constexpr int kReplyTimeoutMs = 30000;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(("headless browser: " + message).toStdString());
}

/// The keys PressKey knows, with their Windows key codes (the protocol
/// needs both for the page to see a key press).
struct TKey {
    const char* Key;
    int Code;
    // Empty for keys that type no character; PressKey then sends no text field.
    const char* Text;
};
// For these keys the protocol's "key" and "code" names are the same, which lets PressKey send one
// string as both. A letter would not fit: the key "a" has the code "KeyA".
constexpr TKey kKeys[] = {{"Enter", 13, "\r"}, {"Escape", 27, ""},    {"Tab", 9, ""},        {"Backspace", 8, ""},
                          {"ArrowLeft", 37, ""}, {"ArrowUp", 38, ""}, {"ArrowRight", 39, ""}, {"ArrowDown", 40, ""},
                          {"Home", 36, ""},     {"End", 35, ""},      {"PageUp", 33, ""},     {"PageDown", 34, ""}};

} // namespace

QString THeadlessBrowser::Program()
{
    // A path given here decides alone: if it is not executable the result is empty, with no
    // fallback to the PATH.
    const QString given = qEnvironmentVariable("SARNOVEL_BROWSER");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

THeadlessBrowser::THeadlessBrowser(QSize viewport)
{
    const QString program = Program();
    if (program.isEmpty())
        fail(QStringLiteral("no browser found (install chromium-headless-shell)"));
    if (!FProfile.isValid())
        fail(QStringLiteral("cannot make a profile folder"));

    std::vector<QByteArray> args = {QFile::encodeName(program),
                                    "--remote-debugging-pipe",
                                    "--user-data-dir=" + QFile::encodeName(FProfile.path()),
                                    "--no-first-run",
                                    "--no-default-browser-check",
                                    "--disable-gpu",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--disable-extensions",
                                    "--mute-audio",
                                    "--hide-scrollbars",
                                    "--window-size=" + QByteArray::number(viewport.width()) + ','
                                        + QByteArray::number(viewport.height())};
    // The headless shell has no windowed mode, whereas a full browser such as "chromium" needs the
    // flag. Just the file name is looked at, not its folders.
    if (!QFileInfo(program).fileName().contains(QLatin1String("headless-shell")))
        args.push_back("--headless");
    // The browser's sandbox refuses to start as root; the tests run trusted
    // local pages only.
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    args.push_back("about:blank");
    // The pointers lead into the byte arrays of args, so args must not change or go away before
    // execv. The loop takes references because pointers into copies would dangle.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps the parent's pipe ends from leaking into the browser or into other
    // programs the tests start.
    int toBrowser[2], fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0)
        fail(QStringLiteral("cannot make pipes: ") + QString::fromLocal8Bit(std::strerror(errno)));
    FPid = fork();
    if (FPid < 0)
        fail(QStringLiteral("cannot fork: ") + QString::fromLocal8Bit(std::strerror(errno)));
    // The child leaves through _exit, so the test process's exit handlers and buffered output are
    // not run a second time. Its pipe ends close with it, and the parent notices a failed start
    // when its first send finds the browser gone.
    if (FPid == 0) {
        // The browser reads commands on fd 3 and writes answers on fd 4.
        const int in = fcntl(toBrowser[0], F_DUPFD, 10);
        // Both ends are first copied to descriptors from 10 up, since a pipe end may itself be 3
        // or 4. If fromBrowser[1] were 3, for example, the first dup2 would overwrite it before it
        // was copied. dup2 also leaves 3 and 4 without close-on-exec, so they survive execv.
        const int out = fcntl(fromBrowser[1], F_DUPFD, 10);
        if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0)
            _exit(127);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop the child's ends: while it held fromBrowser[1] itself, read would never
    // report end of file after the browser died.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    FToBrowser = toBrowser[1];
    FFromBrowser = fromBrowser[0];
    // Process-wide: writing to a dead browser now returns an error that send can report, where the
    // signal would end the whole test program.
    signal(SIGPIPE, SIG_IGN);

    // A constructor that throws gets no destructor call, so the started process and the pipes have
    // to be released here.
    try {
        // The empty session addresses the browser itself, as there is no page session yet. Call is
        // usable only after FSession is set below.
        const QJsonObject target =
            send(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}}, {});
        // Flattened, the page's messages travel over this same pipe and are told apart by a
        // sessionId field, which send adds.
        const QJsonObject attached = send(QStringLiteral("Target.attachToTarget"),
                                          {{QStringLiteral("targetId"), target.value(QStringLiteral("targetId"))},
                                           {QStringLiteral("flatten"), true}},
                                          {});
        FSession = attached.value(QStringLiteral("sessionId")).toString();
        // Events of a domain arrive only once it is enabled: Open depends on Page, RequestedUrls
        // on Network, and ConsoleErrors on Runtime and Log.
        for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable", "Log.enable"})
            Call(QString::fromLatin1(domain));
        // With a scale factor of 1, a CSS pixel is one screenshot pixel, so a 1280 x 900 viewport
        // gives a PNG of that size.
        Call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), viewport.width()},
              {QStringLiteral("height"), viewport.height()},
              {QStringLiteral("deviceScaleFactor"), 1},
              {QStringLiteral("mobile"), false}});
    } catch (...) {
        shutDown();
        throw;
    }
}

// The body runs before the members are destroyed, so the browser has ended by the time FProfile
// deletes the folder it was using.
THeadlessBrowser::~THeadlessBrowser()
{
    shutDown();
}

// Each step checks its handle and resets it to -1, so partly started browsers and repeated calls
// are handled.
void THeadlessBrowser::shutDown()
{
    if (FToBrowser >= 0) {
        // Id 0 cannot clash with send, whose ids start at 1. The result of the write is ignored
        // because the browser may already be gone, and no reply is awaited.
        const QByteArray close = QByteArrayLiteral("{\"id\":0,\"method\":\"Browser.close\"}") + '\0';
        [[maybe_unused]] const ssize_t written = write(FToBrowser, close.constData(), static_cast<size_t>(close.size()));
        ::close(FToBrowser);
        FToBrowser = -1;
    }
    if (FFromBrowser >= 0) {
        ::close(FFromBrowser);
        FFromBrowser = -1;
    }
    if (FPid > 0) {
        // A few seconds to close on its own, then it is stopped.
        for (int i = 0; i < 50; ++i) {
            // WNOHANG returns 0 while the browser still runs; 50 rounds of 100 ms give it about 5
            // seconds.
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                return;
            }
            usleep(100000);
        }
        kill(FPid, SIGKILL);
        // Collects the killed process so that no zombie remains; SIGKILL cannot be caught, so this
        // wait ends.
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
}

// Writes one command and blocks until its own reply arrives, throwing on a protocol error, a lost
// browser or a timeout. Events read meanwhile are handled on the way.
QJsonObject THeadlessBrowser::send(const QString& method, const QJsonObject& params, const QString& session)
{
    const int id = FNextId++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        message[QStringLiteral("params")] = params;
    if (!session.isEmpty())
        message[QStringLiteral("sessionId")] = session;
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes += '\0';
    // A pipe may accept just part of a long message, so writing resumes at the first byte not yet
    // taken.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(FToBrowser, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(QStringLiteral("the browser has gone (writing %1)").arg(method));
        done += n;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        // The queue is searched before the clock is checked, so a reply that arrived with the last
        // read still counts.
        for (qsizetype i = 0; i < FPending.size(); ++i) {
            if (FPending[i].value(QStringLiteral("id")).toInt() != id)
                continue;
            const QJsonObject reply = FPending.takeAt(i);
            if (reply.contains(QStringLiteral("error")))
                fail(QStringLiteral("%1 failed: %2")
                         .arg(method, reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()));
            return reply.value(QStringLiteral("result")).toObject();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            fail(QStringLiteral("no answer to %1 in %2 s").arg(method).arg(kReplyTimeoutMs / 1000));
        readMessage(static_cast<int>(left.count()));
    }
}

// Handles at most one message, or returns without one on a timeout; callers loop and keep their
// own deadline. Bytes after the first NUL stay in FBuffer, and the next call takes them without
// polling.
void THeadlessBrowser::readMessage(int timeoutMs)
{
    for (;;) {
        const qsizetype end = FBuffer.indexOf('\0');
        if (end >= 0) {
            const QByteArray text = FBuffer.left(end);
            FBuffer.remove(0, end + 1);
            const QJsonObject message = QJsonDocument::fromJson(text).object();
            // Replies carry the id of their command; events have none.
            if (message.contains(QStringLiteral("id")))
                FPending.push_back(message);
            else
                handleEvent(message);
            return;
        }
        pollfd p{FFromBrowser, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return; // the caller decides whether it waited long enough
        char chunk[65536];
        const ssize_t n = read(FFromBrowser, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file: the browser has closed its end of the pipe.
        if (n <= 0)
            fail(QStringLiteral("the browser has gone"));
        FBuffer.append(chunk, n);
    }
}

void THeadlessBrowser::handleEvent(const QJsonObject& message)
{
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    // Names pile up here until Open clears them, which is how waitForEvent finds an event that was
    // read earlier, during a send. The error and URL lists are not cleared and cover the browser's
    // whole life.
    FEvents << method;
    if (method == QLatin1String("Runtime.consoleAPICalled") &&
        params.value(QStringLiteral("type")).toString() == QLatin1String("error")) {
        QStringList parts;
        for (const QJsonValue& arg : params.value(QStringLiteral("args")).toArray()) {
            const QJsonObject a = arg.toObject();
            // Plain values carry "value", objects a "description"; console.error("load failed",
            // 404) is recorded as "load failed 404".
            parts << (a.contains(QStringLiteral("value")) ? a.value(QStringLiteral("value")).toVariant().toString()
                                                          : a.value(QStringLiteral("description")).toString());
        }
        FConsoleErrors << parts.join(QLatin1Char(' '));
    } else if (method == QLatin1String("Runtime.exceptionThrown")) {
        const QJsonObject details = params.value(QStringLiteral("exceptionDetails")).toObject();
        const QString description = details.value(QStringLiteral("exception")).toObject().value(QStringLiteral("description")).toString();
        // The description of a thrown Error holds its message and stack; a thrown value without
        // one falls back on the general text.
        FConsoleErrors << (description.isEmpty() ? details.value(QStringLiteral("text")).toString() : description);
    } else if (method == QLatin1String("Log.entryAdded")) {
        // Log entries are messages of the browser itself, such as a resource that failed to load,
        // which do not pass through the console calls above.
        const QJsonObject entry = params.value(QStringLiteral("entry")).toObject();
        if (entry.value(QStringLiteral("level")).toString() == QLatin1String("error"))
            FConsoleErrors << entry.value(QStringLiteral("text")).toString();
    } else if (method == QLatin1String("Network.requestWillBeSent")) {
        FRequestedUrls << params.value(QStringLiteral("request")).toObject().value(QStringLiteral("url")).toString();
    }
}

// Returns at once if the event is already in FEvents, so callers must clear the list before the
// action that triggers it.
void THeadlessBrowser::waitForEvent(const QString& method, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FEvents.contains(method)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            fail(QStringLiteral("no %1 in %2 s").arg(method).arg(timeoutMs / 1000));
        readMessage(static_cast<int>(left.count()));
    }
}

QJsonObject THeadlessBrowser::Call(const QString& method, const QJsonObject& params)
{
    return send(method, params, FSession);
}

void THeadlessBrowser::Open(const QString& url)
{
    // Must come before the navigation: an older load event would end the wait too early, and
    // clearing after the call could drop the new one, read while waiting for the reply.
    FEvents.clear();
    const QJsonObject result = Call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    // A failed navigation, such as a refused connection, still gets a successful reply with this
    // field set, so send does not throw for it.
    const QString error = result.value(QStringLiteral("errorText")).toString();
    if (!error.isEmpty())
        fail(QStringLiteral("cannot open %1: %2").arg(url, error));
    waitForEvent(QStringLiteral("Page.loadEventFired"), kReplyTimeoutMs);
}

QJsonValue THeadlessBrowser::Evaluate(const QString& expression)
{
    // returnByValue asks for the result as JSON; without it an object would come back as a mere
    // handle.
    const QJsonObject result = Call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                                        {QStringLiteral("returnByValue"), true},
                                                                        {QStringLiteral("awaitPromise"), true}});
    // An exception in the page is part of a successful reply too, so it has to be looked for here.
    if (result.contains(QStringLiteral("exceptionDetails"))) {
        const QJsonObject details = result.value(QStringLiteral("exceptionDetails")).toObject();
        const QString description = details.value(QStringLiteral("exception")).toObject().value(QStringLiteral("description")).toString();
        fail(QStringLiteral("%1 threw: %2").arg(expression, description.isEmpty() ? details.value(QStringLiteral("text")).toString() : description));
    }
    // An expression that yields undefined has no "value" field and gives an undefined QJsonValue.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

void THeadlessBrowser::MouseMove(double x, double y)
{
    Call(QStringLiteral("Input.dispatchMouseEvent"),
         {{QStringLiteral("type"), QStringLiteral("mouseMoved")}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
}

void THeadlessBrowser::Click(double x, double y)
{
    // The pointer arrives first, as with a real mouse, so the page sees the hover before the
    // press.
    MouseMove(x, y);
    for (const char* type : {"mousePressed", "mouseReleased"})
        Call(QStringLiteral("Input.dispatchMouseEvent"), {{QStringLiteral("type"), QString::fromLatin1(type)},
                                                          {QStringLiteral("x"), x},
                                                          {QStringLiteral("y"), y},
                                                          {QStringLiteral("button"), QStringLiteral("left")},
                                                          {QStringLiteral("buttons"), 1},
                                                          {QStringLiteral("clickCount"), 1}});
}

void THeadlessBrowser::TypeText(const QString& text)
{
    // The text goes in as one piece without key presses; a page that listens for keys needs
    // PressKey.
    Call(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), text}});
}

void THeadlessBrowser::PressKey(const QString& key)
{
    const TKey* found = nullptr;
    for (const TKey& k : kKeys)
        if (key == QLatin1String(k.Key))
            found = &k;
    if (!found)
        fail(QStringLiteral("unknown key %1").arg(key));
    for (const char* type : {"keyDown", "keyUp"}) {
        QJsonObject params{{QStringLiteral("type"), QString::fromLatin1(type)},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("code"), key},
                           {QStringLiteral("windowsVirtualKeyCode"), found->Code}};
        // The character belongs to the press alone. For Enter it is the "\r" that makes the page
        // act on the key, for instance by submitting a form.
        if (*found->Text && QLatin1String(type) == QLatin1String("keyDown"))
            params[QStringLiteral("text")] = QString::fromLatin1(found->Text);
        Call(QStringLiteral("Input.dispatchKeyEvent"), params);
    }
}

QByteArray THeadlessBrowser::Screenshot()
{
    const QJsonObject result = Call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    // The protocol delivers the image as base64 text within the JSON reply.
    return QByteArray::fromBase64(result.value(QStringLiteral("data")).toString().toLatin1());
}
