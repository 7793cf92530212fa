#include "stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tollvik::cli {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t stopAs = 0;  // the ExitStatus of the first stop

void requestStop(ExitStatus status) {
    if (stopAs == 0) stopAs = code(status);
    stopRequested = 1;
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (stopRequested != 0) return FALSE;  // the second one: the default handler ends the program
    if (event == CTRL_C_EVENT) {
        requestStop(ExitStatus::Interrupted);
        return TRUE;
    }
    if (event == CTRL_BREAK_EVENT) {
        requestStop(ExitStatus::Terminated);
        return TRUE;
    }
    return FALSE;
}
#else
extern "C" void onStopSignal(int signal) {
    requestStop(signal == SIGTERM ? ExitStatus::Terminated : ExitStatus::Interrupted);
}
#endif

}  // namespace

void installStopHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A source that waits for bytes (a pipe, a FIFO) is read through poll(),
    // which the signal ends in any case, so the stop comes there at once;
    // other calls it interrupts, such as a write to a full pipe, go on, so
    // that no output or message is cut by it. The handler holds for one
    // signal only.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

const volatile std::sig_atomic_t* stopFlag() { return &stopRequested; }

ExitStatus stopStatus() { return stopRequested != 0 ? static_cast<ExitStatus>(stopAs) : ExitStatus::Success; }

void prepareStandardStreams() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is fd.
        const int reopened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (reopened != fd && reopened >= 0) close(reopened);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

}  // namespace tollvik::cli
