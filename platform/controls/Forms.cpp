#include "controls/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <chrono>
#include <ctime>

TApplication Application;

namespace {

// A full event-loop poll costs about a microsecond, far more than reading a
// record; polling every few milliseconds still answers input within a frame.
constexpr long long kPollIntervalNs = 5'000'000;

// Milliseconds of resolution are plenty here, and the coarse clock reads in
// a third of the time of the precise one.
long long nowNs()
{
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

} // namespace

void TApplication::ProcessMessages()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    // One delivery round per call either way: a full poll delivers the
    // posted events too.
    const long long now = nowNs();
    if (FPolled && now - FLastPoll < kPollIntervalNs) {
        QCoreApplication::sendPostedEvents();
        return;
    }
    FPolled = true;
    FLastPoll = now;
    QCoreApplication::processEvents();
}

void TApplication::HandleException(const std::exception& E)
{
    if (OnException) {
        OnException(E);
        return;
    }
    const QString text = QString::fromUtf8(E.what());
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text);
        return;
    }
    qCritical("%s", qUtf8Printable(text));
}
