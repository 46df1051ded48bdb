#pragma once
// The application object: the message pump that long operations call so
// that the user interface stays responsive while they run, and the place
// where errors that reach the message loop are shown.

#include <exception>
#include <functional>

/// Services of the running application that the components use.
class TApplication {
public:
    /// Lets Qt deliver the events that are waiting on the calling thread.
    /// Posted events (queued calls, deferred updates) are delivered at every
    /// call; window-system input, timers and sockets are polled at most once
    /// every few milliseconds, so that a call made once per record costs next
    /// to nothing. Without a QCoreApplication it does nothing. Not guarded
    /// against re-entry: an event handler may run anything.
    void ProcessMessages();

    /// Reports an error that reached the message loop (an exception out of a
    /// message handler): to OnException when assigned, otherwise in a message
    /// box when widgets can be shown, otherwise on the standard error stream.
    void HandleException(const std::exception& E);

    /// Replaces the default error display.
    std::function<void(const std::exception& E)> OnException;

private:
    bool FPolled = false;    ///< a full poll has happened
    long long FLastPoll = 0; ///< monotonic time of the last full poll, in ns
};

/// The process-wide application object.
extern TApplication Application;
