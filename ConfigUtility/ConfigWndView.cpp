// The main window's side of the in-headset view: opening it, closing it and
// handing it profile changes. The view itself arrives with its own window
// class; until then the window says so instead of opening it.

#include "ConfigWnd.h"

#include "HmdRuntime/TAV_SDKWindow.h"

#include <QMessageBox>

int ConfigWnd::ShowHMDView(int mode)
{
    (void)mode;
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
    QMessageBox::information(this, tr("Show Demo Scene"),
                             tr("The in-headset view is not available in this version yet."));
    return 0;
}

void ConfigWnd::CloseHMDView()
{
}

void ConfigWnd::ApplyProfileToView()
{
}

void ConfigWnd::OnClickTimer()
{
}
