// Stand-in for the tracking service, for tests and for running the
// configuration utility on a machine without the real service.

#include "StandInService.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Only a volatile sig_atomic_t may be written by the handler; the main loop reads it between Poll
// rounds.
volatile std::sig_atomic_t StopRequested = 0;

void OnSignal(int) { StopRequested = 1; }

const char* const MagSweepUsage =
    "  --mag-sweep CX,CY,CZ,AX,AY,AZ  turn the headset in every direction on one\n"
    "                  spot: the magnetometer reads the ellipsoid of centre C and\n"
    "                  semi-axes A (A all positive) instead of a constant field\n";

// "CX,CY,CZ,AX,AY,AZ": six finite numbers, the semi-axes positive.
bool ParseMagSweep(const char* text, StandIn::MagneticSweep& sweep)
{
    // Null when --mag-sweep is the last argument.
    if (!text)
        return false;
    double v[6];
    const char* p = text;
    for (int i = 0; i < 6; ++i)
    {
        char* end = nullptr;
        v[i] = std::strtod(p, &end);
        // Each number must end at a comma and the sixth at the end of the text. "0,0,0,1,1,1"
        // passes, while "0,0,0,1,1,1," and "0,0,0,1,1" fail.
        if (end == p || !std::isfinite(v[i]) || *end != (i < 5 ? ',' : '\0'))
            return false;
        p = end + 1;
    }
    // Zero or negative semi-axes are rejected.
    if (!(v[3] > 0.0 && v[4] > 0.0 && v[5] > 0.0))
        return false;
    sweep.On = true;
    sweep.Centre = TAV::Vector3f(float(v[0]), float(v[1]), float(v[2]));
    sweep.Axes = TAV::Vector3f(float(v[3]), float(v[4]), float(v[5]));
    return true;
}

}

int main(int argc, char** argv)
{
    StandIn::Options options;
    std::string error;
    // Help is checked first, so it wins even over bad arguments.
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
        {
            std::fputs(StandIn::Usage(), stdout);
            std::fputs(MagSweepUsage, stdout);
            return 0;
        }
    }
    // The sweep is taken out here; the rest goes to the service's own parser.
    std::vector<char*> rest;
    // Starting at 0 keeps argv[0] in rest, so ParseOptions gets an ordinary argc/argv.
    for (int i = 0; i < argc; ++i)
    {
        if (i > 0 && std::string(argv[i]) == "--mag-sweep")
        {
            if (!ParseMagSweep(i + 1 < argc ? argv[i + 1] : nullptr, options.MagSweep))
                error = "--mag-sweep needs CX,CY,CZ,AX,AY,AZ with positive semi-axes";
            // The value is skipped even when it was bad, and the error is reported only after the
            // loop.
            ++i;
        }
        else
            rest.push_back(argv[i]);
    }
    // A --mag-sweep error short-circuits ParseOptions, so that message is kept.
    if (!error.empty() || !StandIn::ParseOptions(int(rest.size()), rest.data(), options, error))
    {
        std::fprintf(stderr, "TavServiceStandIn: %s\n%s%s", error.c_str(), StandIn::Usage(), MagSweepUsage);
        return 2;
    }

    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a client that has gone then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    TAV::System::Init();
    int rc = 0;
    {
        // The block ends the service's life before TAV::System::Destroy.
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
            // A signal is noticed after the current Poll round, which is bounded.
            while (!StopRequested && !service.ShouldExit())
                service.Poll();
            std::printf("[StandIn] Exiting\n");
            std::fflush(stdout);
        }
    }
    TAV::System::Destroy();
    return rc;
}
