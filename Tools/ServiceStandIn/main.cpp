// Stand-in for the tracking service, for tests and for running the
// configuration utility on a machine without the real service.

#include "StandInService.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t StopRequested = 0;

void OnSignal(int) { StopRequested = 1; }

}

int main(int argc, char** argv)
{
    StandIn::Options options;
    std::string error;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
        {
            std::fputs(StandIn::Usage(), stdout);
            return 0;
        }
    }
    if (!StandIn::ParseOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "TavServiceStandIn: %s\n%s", error.c_str(), StandIn::Usage());
        return 2;
    }

    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TAV::System::Init();
    int rc = 0;
    {
        StandIn::Service service(options);
        if (!service.Start())
        {
            std::fprintf(stderr, "TavServiceStandIn: cannot listen on [::1]:%u\n", unsigned(options.Port));
            rc = 1;
        }
        else
        {
            std::printf("[StandIn] Listening on [::1]:%u\n", unsigned(service.GetPort()));
            std::fflush(stdout);
            while (!StopRequested && !service.ShouldExit())
                service.Poll();
            std::printf("[StandIn] Exiting\n");
            std::fflush(stdout);
        }
    }
    TAV::System::Destroy();
    return rc;
}
