/*
 * Draws a throttled progress line on stderr and turns SIGINT and SIGTERM into flags that running
 * code can poll. TProgressBar::Step decides whether a redraw is due, draw formats the line with
 * EstimateSecondsLeft and clock, and Finish closes it. Each guard installs its handler on
 * construction and puts the previous action back on destruction. Handlers and guards meet in
 * file-level variables, so only one guard of a kind may be alive at a time.
 */
#include "Progress.h"

#include <QString>

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
struct sigaction gPrevious;

extern "C" void onInterrupt(int)
{
    gInterrupted = 1;
}

volatile std::sig_atomic_t gWriteSignal = 0;
void (*volatile gWriteInterrupt)(void*) = nullptr;
void* volatile gWriteInterruptData = nullptr;
struct sigaction gWritePrevious[2];

// Notes the signal before calling the callback, so Signal() already tells why the work was
// stopped. A later signal replaces the number.
extern "C" void onWriteSignal(int signal)
{
    gWriteSignal = signal;
    if (gWriteInterrupt)
        gWriteInterrupt(gWriteInterruptData);
}

QString clock(double seconds)
{
    // Rounds to the nearest second first, so 3599.6 shows as "1:00:00" and not as "59:60".
    const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    if (s >= 3600)
        return QString::asprintf("%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%ld:%02ld", s / 60, s % 60);
}

} // namespace

std::optional<double> EstimateSecondsLeft(int done, int count, double elapsed)
{
    // Up to 5000 steps the limit of 100 decides; 10000 steps need 200. After 200 of those in 4 s,
    // 196 s are left.
    if (done <= 0 || done < 100 || static_cast<long long>(done) * 50 < count)
        return std::nullopt;
    return elapsed * (static_cast<double>(count) - done) / done;
}

bool TProgressBar::Wanted(bool quiet)
{
    return !quiet && isatty(STDERR_FILENO) == 1;
}

// Requiring a positive stepCount also keeps draw from dividing by zero.
TProgressBar::TProgressBar(bool enabled, int firstStep, int stepCount)
    : FEnabled(enabled && stepCount > 0), FFirst(firstStep), FCount(stepCount),
      FStart(std::chrono::steady_clock::now()), FLastDraw(FStart)
{
}

TProgressBar::~TProgressBar()
{
    Finish();
}

void TProgressBar::Step(int step, double rate, double radius, double correction)
{
    if (!FEnabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Steps count from FFirst: with a first step of 100 and 50 steps, step 149 is the last.
    const bool last = step - FFirst + 1 >= FCount;
    if (FDrawn && !last && now - FLastDraw < std::chrono::milliseconds(100))
        return;
    FLastDraw = now;
    draw(step, rate, radius, correction);
}

void TProgressBar::draw(int step, double rate, double radius, double correction)
{
    const int done = step - FFirst + 1;
    const double elapsed = std::chrono::duration<double>(FLastDraw - FStart).count();
    const std::optional<double> left = EstimateSecondsLeft(done, FCount, elapsed);
    constexpr int width = 20;
    const int filled = static_cast<int>(static_cast<long long>(done) * width / FCount);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
    // The carriage return overwrites the previous line, and the closing escape sequence erases
    // what a longer one left behind.
    const QString line = QString::asprintf("\rstep %d/%d [", step + 1, FFirst + FCount) + bar +
                         QString::asprintf("] rate %.5f radius %.4f correction %.6f left ", rate, radius,
                                           correction) +
                         (left ? clock(*left) : QStringLiteral("--:--")) + QStringLiteral("\x1b[K");
    const QByteArray bytes = line.toUtf8();
    // A terminal that cannot take the line loses only the feedback.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), bytes.size());
    FDrawn = true;
}

void TProgressBar::Finish()
{
    // Clearing FDrawn makes a repeated call harmless: the destructor adds no second newline after
    // an explicit Finish.
    if (!FDrawn)
        return;
    FDrawn = false;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
}

TInterruptGuard::TInterruptGuard()
{
    // Cleared before the handler is installed, so a signal arriving right afterwards is not lost.
    gInterrupted = 0;
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The second Ctrl-C gets the default action and ends the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &gPrevious);
}

TInterruptGuard::~TInterruptGuard()
{
    sigaction(SIGINT, &gPrevious, nullptr);
}

bool TInterruptGuard::Requested()
{
    return gInterrupted != 0;
}

TWriteSignalGuard::TWriteSignalGuard(void (*interrupt)(void*), void* data)
{
    gWriteSignal = 0;
    // The data is stored before the function, and both before the handlers are installed, so the
    // callback never runs with stale data.
    gWriteInterruptData = data;
    gWriteInterrupt = interrupt;
    struct sigaction action = {};
    action.sa_handler = onWriteSignal;
    sigemptyset(&action.sa_mask);
    // Each signal is blocked while the other is handled, so the callback is never entered twice at
    // once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &gWritePrevious[0]);
    sigaction(SIGTERM, &action, &gWritePrevious[1]);
}

TWriteSignalGuard::~TWriteSignalGuard()
{
    sigaction(SIGINT, &gWritePrevious[0], nullptr);
    sigaction(SIGTERM, &gWritePrevious[1], nullptr);
    gWriteInterrupt = nullptr;
    gWriteInterruptData = nullptr;
}

int TWriteSignalGuard::Signal()
{
    return gWriteSignal;
}
