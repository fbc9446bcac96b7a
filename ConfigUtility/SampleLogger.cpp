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
      HmdRef(hmdRef), LastSampleTime(0.0), StartTime(0.0), Clock(source), Lost(Loss::None),
      ShownSeconds(SampleSeconds)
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
    // on is an old sample: neither is a sample. While none comes the box's
    // own clock moves the countdown on and ends the collection.
    if (!headset || !(t > LastSampleTime))
    {
        const double elapsed = Clock.Now() - StartTime;
        ShowCountdown(elapsed);
        if (elapsed > SampleSeconds)
            close();
        return;
    }
    const double elapsed = t - StartTime;
    emit NewMeasurement(state, elapsed);
    ShowCountdown(elapsed);
    LastSampleTime = t;
    if (elapsed > SampleSeconds)
        close();
}

void SampleLogger::ShowCountdown(double elapsed)
{
    // A sample's time trails the clock a little: taking the lower count of
    // the two keeps the text from stepping back up at a second's turn.
    const double left = double(SampleSeconds) - std::floor(elapsed);
    if (!(left < ShownSeconds))
        return;
    ShownSeconds = left;
    setText(tr("Collecting Samples For %1 Seconds").arg(left, 0, 'g'));
}

bool SampleLogger::close()
{
    tavHmd_AttachToWindow(HmdRef ? *HmdRef : nullptr, nullptr, nullptr, nullptr);
    return QMessageBox::close();
}
