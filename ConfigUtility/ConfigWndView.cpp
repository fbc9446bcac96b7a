// The main window's side of the in-headset view: opening it with its notice
// over the headset picture, running it, storing what the eye measurement
// found, closing it and handing it profile changes.

#include "ConfigWnd.h"

#include "AdvancedDlg.h"
#include "FadeLabel.h"
#include "HMDView.h"

#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_SDKWindow.h"

#include <QFontMetrics>
#include <QMessageBox>

// Opens, runs and tears down the full-screen headset view, which lives in the shared hmdView
// pointer only while it runs. ShowHMDView acts as a toggle: called while a view exists, it closes
// that view. Otherwise it checks the headset and mode, shows a notice centred over the device
// picture and disables the remove and measure buttons. It then hands off to RunHMDView, which
// creates the view, runs it, passes a successful eye measurement to CheckMeasurement and deletes
// the view. CloseHMDView, ApplyProfileToView and OnClickTimer forward to the view and do nothing
// while hmdView is null.
int ConfigWnd::ShowHMDView(int mode)
{
    // A non-null hmdView means a run is under way, so this call only asks that view to close and
    // reports 0 rather than opening a second one.
    if (hmdView)
    {
        CloseHMDView();
        return 0;
    }
    if (!hmd || !TAV::SDKWindow::IsHmdDisplayPresent(hmd))
    {
        QMessageBox::critical(this, tr("Error"),
                              tr("Incompatible resolution.  Please configure the Vorn screen to the native resolution."));
        return 0;
    }
    if (mode == ViewEyeMeasurement && !MeasurementSupported(hmd))
    {
        // The measurement could never be completed on this headset.
        QMessageBox::information(this, tr("Eye Measurement"),
                                 tr("The eye measurement is not supported for this headset type."));
        return 0;
    }

    FadeLabel* notice = new FadeLabel(this);
    const int charWidth = QFontMetrics(notice->font()).averageCharWidth();
    // Sizing by average character width keeps the box at roughly 45 by 10 characters for whatever
    // font the label uses.
    notice->resize(45 * charWidth, 10 * charWidth);
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    notice->setText(tr("<html><head/><body><p><span style=\"font-weight:600;\">Headset Display On</span><br>Please Put On The Headset</p></body></html>"));
    // The picture's centre is mapped into this window's coordinates, and moving by half the
    // label's size puts the label's middle on that point.
    const QPoint centre = form.DeviceImg->mapTo(this, form.DeviceImg->rect().center());
    notice->move(centre - QPoint(notice->width() / 2, notice->height() / 2));
    notice->show();
    notice->raise();
    form.RemoveBtn->setEnabled(false);
    advancedDlg->ui.MeasureBtn->setEnabled(false);
    form.ViewBtn->setText(tr("Close Headset Display"));

    const int endState = RunHMDView(mode);

    // By now RunHMDView has deleted the view and reset hmdView to null.
    UpdateWidgetStates();
    form.ViewBtn->setText(tr("Show Demo Scene"));
    delete notice;
    // If closing was set while the view ran, the window closes now, after the notice has been
    // deleted.
    if (closing)
        close();
    return endState;
}

bool ConfigWnd::MeasurementSupported(const tavHmdDesc* forHmd)
{
    // A null headset or one without state counts as unsupported instead of being dereferenced.
    const TAV::CAPI::HMDState* state = forHmd ? static_cast<const TAV::CAPI::HMDState*>(forHmd->State) : nullptr;
    if (!state)
        return false;
    const TAV::HmdType type = state->RenderState.RenderInfo.HmdType;
    return type == TAV::HmdType_Zeph1 || type == TAV::HmdType_Zeph2;
}

int ConfigWnd::RunHMDView(int mode)
{
    hmdView = new HMDView(this, this, mode);
    // A view that could not set up drawing has told the user and is closed.
    if (!hmdView->IsClosed())
    {
        hmdView->showFullScreen();
        hmdView->Run();
    }
    const int endState = hmdView->GetMeasurementResultFlag();
    // Only a flag of 1 in eye-measurement mode stores a result. Each eye's depth passed on is its
    // relief plus LensToPlate, e.g. 0.010 + 0.005 gives 0.015.
    if (endState == 1 && mode == ViewEyeMeasurement)
    {
        const TAV::HmdRenderInfo& result = hmdView->GetMeasurementResult();
        CheckMeasurement(result.EyeLeft.NoseToPupil, result.EyeRight.NoseToPupil,
                         result.EyeLeft.Relief + result.LensToPlate, result.EyeRight.Relief + result.LensToPlate);
    }
    delete hmdView;
    // Resetting to null makes the forwarding methods below no-ops until the next run.
    hmdView = nullptr;
    return endState;
}

void ConfigWnd::CloseHMDView()
{
    if (hmdView)
        hmdView->close();
}

void ConfigWnd::ApplyProfileToView()
{
    if (hmdView)
        hmdView->ApplyProfile();
}

void ConfigWnd::OnClickTimer()
{
    if (hmdView)
        hmdView->OnClickRepeat();
}
