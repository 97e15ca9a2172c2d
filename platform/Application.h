// The application object's termination request: a unit that finds the program
// cannot go on (the library server client when no server answers at
// start-up) asks the application to terminate, and the engine's run loop
// reads the request between passes and ends, as it ends on its own stop
// flag. The request is one process-wide flag: it stays set until cleared.
//
// waitUnlessStopping() is the sleep of code that waits between attempts: it
// returns early once termination is requested or a stop signal arrived
// (StopSignalCatcher), so a stop never waits out a long pause.
//
// Thread-safety: every function may be called from any thread;
// requestTerminate() is also safe in a signal handler.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

void requestTerminate();
bool terminateRequested();
// Forgets a request, for a program that starts over (and for tests).
void clearTerminateRequest();

// True when termination was requested or SIGINT/SIGTERM was caught.
bool stopping();

// Sleeps for duration, looking about every 100 ms whether stopping() or the
// caller's extra stop check (when given) holds. Returns false when it ended
// early for that reason, true when the whole duration passed.
bool waitUnlessStopping(std::chrono::milliseconds duration,
                        const std::function<bool()>& stopCheck = {});

}  // namespace platform
