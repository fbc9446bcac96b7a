#pragma once
// The "Collecting Samples" box of the diagnostic log: on each tick it reads
// the tracking state of the main window's current HMD and reports every new
// sensor sample with its time since the start; it closes itself after 10 s
// of sensor time, or of its own clock while no samples come, which then
// moves its countdown on too. It notes when the headset or the service went
// away meanwhile.

#include "HmdRuntime/TAV_CAPI.h"

#include <QMessageBox>

#include <functional>

class SampleLogger : public QMessageBox
{
    Q_OBJECT

public:
    static constexpr int SampleSeconds = 10;

    // Where the box takes its time and tracking states from; tests replace them.
    struct Source
    {
        std::function<double()> Now;
        std::function<tavTrackingState(tavHmd)> Read;
        // Asked only after a read without a headset; unset counts as connected.
        std::function<bool()> ServiceConnected;
        static Source Runtime();
    };

    // What went away while sampling, the worst seen.
    enum class Loss { None, Headset, Service };

    explicit SampleLogger(const tavHmdDesc* const* hmdRef, const Source& source = Source::Runtime());

    double GetStartTime() const { return StartTime; }
    Loss GetLoss() const { return Lost; }

signals:
    void NewMeasurement(tavTrackingState state, double seconds);

public slots:
    void RecordSample();
    bool close();

private:
    // "Collecting Samples For N Seconds", N counting down only.
    void ShowCountdown(double elapsed);

    const tavHmdDesc* const* HmdRef;
    double LastSampleTime;
    double StartTime;
    Source Clock;
    Loss Lost;
    double ShownSeconds;
};

Q_DECLARE_METATYPE(tavTrackingState)
