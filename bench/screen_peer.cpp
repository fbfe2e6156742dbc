// A smart screen for the real binary: the fake screen of the tests on a pseudo-terminal, in its
// own process, for the whole-process benchmark of the SmartScreen driver. Writes its port's
// path to the file named by the second argument, then on every SIGUSR1 one line of what it
// received so far; ends on SIGTERM.
//   screen_peer A|B PORT_FILE
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "fakes/fake_screen.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "A") != 0 && std::strcmp(argv[1], "B") != 0)) {
        std::fprintf(stderr, "usage: screen_peer A|B PORT_FILE\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Before the reader thread starts, so that only sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    using Model = fake::FakeScreen::Model;
    fake::FakeScreen screen(argv[1][0] == 'A' ? Model::a_35 : Model::b_11);
    std::ofstream(argv[2]) << screen.port() << "\n";
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1) break;
        int whole = 0;
        for (const auto& b : screen.boxes())
            whole += b.x0 == 0 && b.y0 == 0 && b.x1 == screen.width() - 1 && b.y1 == screen.height() - 1;
        std::printf("bytes %llu pixel_bytes %llu bitmaps %d changed %llu whole %d faults %zu\n",
                    static_cast<unsigned long long>(screen.bytes()), static_cast<unsigned long long>(screen.pixel_bytes()),
                    screen.bitmaps(), static_cast<unsigned long long>(screen.changed_pixels()), whole,
                    screen.faults().size());
        for (const std::string& fault : screen.faults()) std::printf("fault: %s\n", fault.c_str());
        std::fflush(stdout);
    }
    return 0;
}
