// The soak driver: with --client it is the client process (the real main
// window with fixture camera and presence frames); otherwise it is the
// monitor that starts the server and that client and measures it from outside.
//
//   veltra-soak [--minutes M | --seconds S] [--fast] [--workdir DIR] [--no-goals]
//
// Run it under a display (scripts/soak.sh uses xvfb-run); the server binary is
// taken from VELTRA_SERVER_BIN.
#include "SoakClient.h"
#include "SoakMonitor.h"

#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--client") == 0)
            return soak::runClient(argc, argv);
    }
    return soak::runMonitor(argc, argv);
}
