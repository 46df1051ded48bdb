#pragma once
// A real headless browser for the tests of web pages: Chromium's headless
// shell driven over its DevTools protocol, spoken on a pair of pipes
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on fds 3 and 4).

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

class THeadlessBrowser {
public:
    /// The browser program (SARNOVEL_BROWSER, else chromium-headless-shell or
    /// chromium on the PATH), or empty when there is none.
    static QString Program();

    /// Starts the browser with a profile of its own and opens one blank page
    /// of this viewport. Throws std::runtime_error when it cannot.
    explicit THeadlessBrowser(QSize viewport = {1280, 900});
    ~THeadlessBrowser();
    THeadlessBrowser(const THeadlessBrowser&) = delete;
    THeadlessBrowser& operator=(const THeadlessBrowser&) = delete;

    /// Navigates the page and waits for its load event.
    void Open(const QString& url);
    /// The value of a JavaScript expression (a promise is awaited). Throws
    /// std::runtime_error with the page's message on an exception.
    QJsonValue Evaluate(const QString& expression);
    /// Real input events at page coordinates (CSS pixels of the viewport).
    void MouseMove(double x, double y);
    void Click(double x, double y);
    /// Text typed into the focused element, and one key such as "Enter".
    void TypeText(const QString& text);
    void PressKey(const QString& key);
    /// A PNG of the viewport.
    QByteArray Screenshot();
    /// Any command of the protocol on the page's session; its result.
    QJsonObject Call(const QString& method, const QJsonObject& params = {});

    /// Console errors and uncaught exceptions of the page so far.
    QStringList ConsoleErrors() const { return FConsoleErrors; }
    /// Every URL the page asked for, the page itself included.
    QStringList RequestedUrls() const { return FRequestedUrls; }

private:
    void shutDown();
    QJsonObject send(const QString& method, const QJsonObject& params, const QString& session);
    void readMessage(int timeoutMs);
    void handleEvent(const QJsonObject& message);
    void waitForEvent(const QString& method, int timeoutMs);

    QTemporaryDir FProfile;
    pid_t FPid = -1;
    int FToBrowser = -1;
    int FFromBrowser = -1;
    QByteArray FBuffer;
    int FNextId = 1;
    QString FSession;
    QList<QJsonObject> FPending;
    QStringList FEvents;
    QStringList FConsoleErrors;
    QStringList FRequestedUrls;
};

/// Skips a browser test when no browser is installed; under CI (CI=true)
/// the test fails instead, since nothing may be skipped there.
#define SKIP_WITHOUT_BROWSER()                                                                  \
    if (THeadlessBrowser::Program().isEmpty()) {                                               \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
            FAIL() << "no headless browser under CI (scripts/setup installs one)";             \
        GTEST_SKIP() << "no headless browser (chromium-headless-shell); scripts/setup installs one"; \
    }
