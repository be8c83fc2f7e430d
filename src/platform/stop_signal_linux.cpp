#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/stop_signal.h"

namespace tavenly {
namespace {

// The self-pipe: the handler writes the signal's number, the waiter reads it. Both ends are
// made once and live as long as the process.
int pipeEnds[2] = {-1, -1};
// The last request's signal, for the rare process that could not make the pipe.
volatile sig_atomic_t lastRequest = 0;

// Runs on whatever thread the system chose, at any point of its work: only write(2), which is
// async-signal-safe, and errno put back for the code it interrupted.
void onStopSignal(int signal) {
  const int saved = errno;
  lastRequest = signal;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds requests enough to wake every wait.
  (void)!::write(pipeEnds[1], &number, 1);
  errno = saved;
}

void makePipe() {
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
  }
}

std::once_flag installed;

}  // namespace

void installStopSignalHandler() {
  std::call_once(installed, [] {
    makePipe();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the rest of the program never sees EINTR for a stop.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) (void)::sigaction(signal, &action, nullptr);
    // A mask inherited from the starter (some shells and service managers block them) would
    // keep the handler from running at all.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  });
}

int waitForStopSignal() {
  installStopSignalHandler();
  if (pipeEnds[0] < 0) {
    // Without a pipe (no descriptor left at start) the flag is looked at now and then.
    while (lastRequest == 0) ::usleep(100 * 1000);
    return lastRequest;
  }
  for (;;) {
    pollfd wait{pipeEnds[0], POLLIN, 0};
    if (::poll(&wait, 1, -1) < 0 && errno != EINTR) continue;
    unsigned char number = 0;
    const ssize_t n = ::read(pipeEnds[0], &number, 1);
    if (n == 1) return number;
    // Another waiter took it first, or the poll was interrupted: wait again.
  }
}

void requestStop() {
  installStopSignalHandler();
  onStopSignal(SIGTERM);
}

const char* howToStop() { return "stop with Ctrl+C or SIGTERM"; }

}  // namespace tavenly
