// The least a wait of Lullwait's design costs on a terminal: for each of
// the program's ticks, one look at how many bytes wait (FIONREAD) and one
// sleep on an edge-triggered epoll watch of the terminal, as the POSIX
// program's console does, and nothing else: no console mode, no output, no
// keys read. tools/bench builds it, bench/run.py sets the program's CPU time
// beside it.
//   TickFloor SECONDS    (standard input a terminal)

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "LullwaitMain.h"

namespace {

constexpr long TickNs = long{Countdown::TickMs} * 1'000'000;
constexpr int TicksPerSecond = static_cast<int>(1'000'000'000 / TickNs);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: TickFloor SECONDS\n", stderr);
        return 2;
    }
    const long ticks = std::strtol(argv[1], nullptr, 10) * TicksPerSecond;
    const int watch = epoll_create1(EPOLL_CLOEXEC);
    epoll_event arrival{};
    arrival.events = EPOLLIN | EPOLLET;
    if (watch == -1 || epoll_ctl(watch, EPOLL_CTL_ADD, STDIN_FILENO, &arrival) == -1) {
        std::perror("TickFloor: a watch of standard input");
        return 1;
    }
    for (long tick = 0; tick < ticks; ++tick) {
        int waitingCount = 0;
        ioctl(STDIN_FILENO, FIONREAD, &waitingCount);
        timespec sleep{0, TickNs};
        pollfd watched{watch, POLLIN, 0};
        // An arrival ends the tick early; its edge is taken, so that the
        // next tick sleeps again.
        if (ppoll(&watched, 1, &sleep, nullptr) > 0) epoll_wait(watch, &arrival, 1, 0);
    }
    return 0;
}
