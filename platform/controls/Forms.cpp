#include "controls/Forms.h"

#include <QCoreApplication>

#include <chrono>

TApplication Application;

namespace {

// A full event-loop poll costs about a microsecond, far more than reading a
// record; polling this often still answers input within a frame.
constexpr std::chrono::steady_clock::duration kPollInterval = std::chrono::milliseconds(5);

} // namespace

void TApplication::ProcessMessages()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    // One delivery round per call either way: a full poll delivers the
    // posted events too.
    const long long now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (FLastPoll != 0 && now - FLastPoll < kPollInterval.count()) {
        QCoreApplication::sendPostedEvents();
        return;
    }
    FLastPoll = now;
    QCoreApplication::processEvents();
}
