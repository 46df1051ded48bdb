#pragma once
// Feedback while a map trains: a one-line progress bar on a terminal, and
// Ctrl-C turned into a request to end the run after the current step.

#include <chrono>
#include <cstdio>
#include <optional>

/// The time left after `done` of `count` steps took `elapsed` seconds, or
/// nothing while too few steps are done for the rate to mean anything: at
/// least 100 steps and 2 % of all. The first steps of a run are its slowest
/// (the radius is largest), so an earlier estimate would mostly frighten.
std::optional<double> EstimateSecondsLeft(int done, int count, double elapsed);

/// A progress bar redrawn in place on stderr: step, learning rate, radius,
/// correction and the estimated time left ("--:--" until EstimateSecondsLeft
/// gives one). Draws nothing unless enabled.
class TProgressBar {
public:
    /// Enabled only when asked for and stderr is a terminal.
    static bool Wanted(bool quiet);

    TProgressBar(bool enabled, int firstStep, int stepCount);
    ~TProgressBar();

    /// Reports that step `step` (0-based) is done. Redraws at most ten times a
    /// second, and always at the first and the last step.
    void Step(int step, double rate, double radius, double correction);
    /// Ends the line so that later messages start on a fresh one.
    void Finish();

private:
    void draw(int step, double rate, double radius, double correction);

    bool FEnabled;
    bool FDrawn = false;
    int FFirst;
    int FCount;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLastDraw;
};

/// While alive, the first SIGINT only sets a flag that the training loop
/// tests after each step; a second one ends the process as usual. The
/// previous handler is restored on destruction.
class TInterruptGuard {
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    /// True once SIGINT arrived while the guard was alive.
    static bool Requested();
};

/// While alive, SIGINT and SIGTERM no longer end the process at once: they
/// are noted, and `interrupt(data)` (which must be safe to call from a
/// signal handler, as sqlite3_interrupt is) stops the statement running, so
/// that a database write can roll back before the tool exits. The previous
/// handlers are restored on destruction. One guard at a time.
class TWriteSignalGuard {
public:
    TWriteSignalGuard(void (*interrupt)(void*) = nullptr, void* data = nullptr);
    ~TWriteSignalGuard();
    TWriteSignalGuard(const TWriteSignalGuard&) = delete;
    TWriteSignalGuard& operator=(const TWriteSignalGuard&) = delete;

    /// The signal that arrived while the guard was alive, or 0.
    static int Signal();
};
