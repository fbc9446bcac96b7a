#include "SampleLogger.h"

#include "ServiceLink/TAV_NetClient.h"

#include <QPushButton>

#include <cmath>

SampleLogger::Source SampleLogger::Source::Runtime()
{
    Source source;
    source.Now = [] { return tav_GetTimeInSeconds(); };
    source.Read = [](tavHmd hmd) { return tavHmd_GetTrackingState(hmd, 0.0); };
    source.ServiceConnected = [] { return TAV::Service::NetClient::GetInstance()->IsConnected(false, false); };
    return source;
}

SampleLogger::SampleLogger(const tavHmdDesc* const* hmdRef, const Source& source)
    : QMessageBox(QMessageBox::NoIcon, tr("Collecting Samples"), tr("Collecting Samples For 10 Seconds"),
                  QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      HmdRef(hmdRef), LastSampleTime(0.0), StartTime(0.0), Clock(source), Lost(Loss::None)
{
    qRegisterMetaType<tavTrackingState>("tavTrackingState");
    addButton(tr("Stop"), QMessageBox::RejectRole);
    show();
    StartTime = LastSampleTime = Clock.Now();
}

void SampleLogger::RecordSample()
{
    const tavTrackingState state = Clock.Read(HmdRef ? *HmdRef : nullptr);
    const double t = double(state.Sensors.TimeInSeconds);
    const bool headset = (state.Status & tavStatus_HmdConnected) != 0;
    if (!headset)
    {
        const Loss now = Clock.ServiceConnected && !Clock.ServiceConnected() ? Loss::Service : Loss::Headset;
        if (now > Lost)
            Lost = now;
    }
    // Without a headset the state is all zeros, and a time that did not move
    // on is an old sample: neither is a sample nor moves the countdown, and
    // only the box's own clock can end the collection.
    if (!headset || !(t > LastSampleTime))
    {
        if (Clock.Now() - StartTime > SampleSeconds)
            close();
        return;
    }
    const double elapsed = t - StartTime;
    emit NewMeasurement(state, elapsed);
    setText(tr("Collecting Samples For %1 Seconds").arg(double(SampleSeconds) - std::floor(elapsed), 0, 'g'));
    LastSampleTime = t;
    if (elapsed > SampleSeconds)
        close();
}

bool SampleLogger::close()
{
    tavHmd_AttachToWindow(HmdRef ? *HmdRef : nullptr, nullptr, nullptr, nullptr);
    return QMessageBox::close();
}
