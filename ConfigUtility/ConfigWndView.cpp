// The main window's side of the in-headset view: opening it with its notice
// over the headset picture, closing it and handing it profile changes. The
// view itself arrives with its own window class; until then RunHMDView says
// so instead of running it.

#include "ConfigWnd.h"

#include "AdvancedDlg.h"
#include "FadeLabel.h"

#include "HmdRuntime/TAV_SDKWindow.h"

#include <QFontMetrics>
#include <QMessageBox>

int ConfigWnd::ShowHMDView(int mode)
{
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

    FadeLabel* notice = new FadeLabel(this);
    const int charWidth = QFontMetrics(notice->font()).averageCharWidth();
    notice->resize(45 * charWidth, 10 * charWidth);
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    notice->setText(tr("<html><head/><body><p><span style=\"font-weight:600;\">Headset Display On</span><br>Please Put On The Headset</p></body></html>"));
    const QPoint centre = form.DeviceImg->mapTo(this, form.DeviceImg->rect().center());
    notice->move(centre - QPoint(notice->width() / 2, notice->height() / 2));
    notice->show();
    notice->raise();
    form.RemoveBtn->setEnabled(false);
    advancedDlg->ui.MeasureBtn->setEnabled(false);
    form.ViewBtn->setText(tr("Close Headset Display"));

    const int endState = RunHMDView(mode);

    UpdateWidgetStates();
    form.ViewBtn->setText(tr("Show Demo Scene"));
    delete notice;
    if (closing)
        close();
    return endState;
}

int ConfigWnd::RunHMDView(int mode)
{
    (void)mode;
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
