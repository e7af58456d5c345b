// Ending the process: quit requests from outside the window, writes that
// must not end it, and the immediate exit.
#pragma once

#include <functional>

namespace zemvora::platform {

// Calls `onQuit` (from a thread of its own) when the user asks the process to
// end from outside the window: Ctrl+C or a termination request. Call before
// any other thread starts.
void onQuitRequest(std::function<void()> onQuit);

// A write to a pipe or socket whose reader has gone fails with an error
// instead of ending the process (POSIX: SIGPIPE is ignored; the adb runs
// get the default back). Windows has no such signal. Call before any other
// thread starts.
void surviveBrokenPipes();

// Ends the process at once with `status`, without running destructors that
// other threads might still use. Standard output is flushed first.
[[noreturn]] void exitNow(int status);

}  // namespace zemvora::platform
