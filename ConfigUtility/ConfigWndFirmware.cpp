// The main window's firmware update: the reminder when a headset attaches,
// the image checks and the question, and the update dialog.

#include "ConfigWnd.h"

#include "FirmwareCheck.h"
#include "TavrinApp.h"
#include "TavrinTray.h"
#include "VornFirmLoad.h"

#include "DeviceLayer/TAV_FirmwareImage.h"
#include "DeviceLayer/TAV_SensorDevice.h"
#include "DeviceLayer/TAV_TrackerBootLoader.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

namespace {

const char* const ReminderKeyPrefix = "fw_upate_";
const char* const LatestImage = "Firmware/Zeph2/Zeph2Firmware_2_12.tavf";

QString VersionText(const char* format, const FirmwareVersion& version)
{
    return QString::asprintf(format, version.Major, version.Minor);
}

} // namespace

void ConfigWnd::OnMenuFileFirmware()
{
    // An empty path makes UpdateFirmware ask for the image in a file dialog.
    UpdateFirmware(QString());
}

void ConfigWnd::OnCheckFirmware()
{
    TavrinTray* tray = TavrinApp::Tray;
    // Without an HMD, or when its Type is anything but 6, no reminder and no command-line update
    // happen here.
    if (!hmd || hmd->Type != 6 || !tray)
        return;
    if (tray->CommandLineMode)
    {
        // One run, one update: the headset attaching again after a failure
        // must not start it over.
        if (!tray->HasCommandLineUpdateStarted())
            UpdateFirmware(tray->FirmwarePath);
        return;
    }
    // Outside command-line mode, an up-to-date headset gets no question at all.
    if (!IsFirmwareOutOfDate(hmd->FirmwareVersionMajor, hmd->FirmwareVersionMinor))
        return;
    AskFirmwareReminder();
}

void ConfigWnd::AskFirmwareReminder()
{
    TavrinTray* tray = TavrinApp::Tray;
    // The reminder key is built from the serial, so a headset without one never gets the reminder.
    const QString serial = QString::fromUtf8(hmd->SerialText);
    if (serial.isEmpty())
        return;
    const QString key = QString::fromLatin1(ReminderKeyPrefix) + serial;
    const QDateTime now = QDateTime::currentDateTime();
    if (!FirmwareReminderDue(settings->value(key), now))
        return;
    // The time is stored before the question, so answering No also postpones the next reminder;
    // FirmwareReminderDue compares the stored value with now.
    settings->setValue(key, now);

    if (tray->ShowQuestion(this, tr("Firmware Out Of Date"), tr("The HMD Firmware is out of date.  Update now?"),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    {
        ShowWarningBanner(tr("The HMD firmware is out of date"));
        return;
    }
    // The bundled image is looked up relative to the process's current directory, not the
    // executable's; if it is missing or declined, the empty path leads to the file dialog.
    const QString candidate =
        QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/") + QString::fromLatin1(LatestImage));
    QString path;
    if (QFileInfo::exists(candidate) &&
        tray->ShowQuestion(this, tr("Detected Firmware"),
                           tr("Latest Firmware Detected.  Install Firmware %0.%1?").arg(QStringLiteral("2"),
                                                                                          QStringLiteral("12")),
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        path = candidate;
    UpdateFirmware(path);
}

void ConfigWnd::UpdateFirmware(const QString& givenPath)
{
    TavrinTray* tray = TavrinApp::Tray;
    if (!tray)
        return;
    const bool commandLine = tray->CommandLineMode;
    if (commandLine)
        tray->OnCommandLineUpdateStarted();
    // A command-line run that did not complete ends here, and fails.
    auto finish = [this, tray, commandLine](bool released) {
        if (!released)
            ReleaseExclusiveAccess();
        if (commandLine)
        {
            tray->SetCommandLineResult(false);
            QMetaObject::invokeMethod(this, "OnShutdown", Qt::QueuedConnection);
        }
    };

    // A null hmd skips this check, so a bare boot loader can still be updated.
    if (hmd && hmd->Type != 3 && hmd->Type != 6)
    {
        tray->ShowInformation(this, tr("Unsupported Device"), tr("Firmware update of this device type is not supported."));
        finish(true);
        return;
    }
    if (!AcquireExclusiveAccess())
    {
        tray->ShowInformation(this, tr("Update Denied"),
                              tr("You must close all Tavrin-enabled applications before updating firmware."));
        finish(true);
        return;
    }

    QString path = givenPath;
    if (path.isEmpty())
        path = QFileDialog::getOpenFileName(this, tr("Load File"), QStringLiteral("./"), tr("Firmware (*.tavf)"));
    if (path.isEmpty())
    {
        finish(false);
        return;
    }

    FirmwareImage image;
    const int result = LoadFirmwareImage(&image, path.toUtf8().constData());
    // An image without data has no block to write: refused like a damaged file.
    const int refusal = result != FirmwareImage_Success ? result : image.Length == 0 ? int(FirmwareImage_BadMagic) : 0;
    if (refusal != 0)
    {
        tray->ShowCritical(this, tr("Load Error"), FirmwareLoadErrorText(refusal));
        image.FreeData();
        finish(false);
        return;
    }

    const FirmwareVersion imageVersion = DecodeFirmwareVersion(image.Version);
    int installedMinor = 0;
    // A running sensor is checked against its own ids and major version; otherwise the boot loader
    // opened during the search decides, and installedMinor stays 0.
    if (sensor)
    {
        TAV::SensorInfo info;
        sensor->GetDeviceInfo(&info);
        QString refusalText;
        if (info.VendorId != image.VendorId || info.ProductId != image.ProductId)
            refusalText = tr("Invalid firmware! The firmware is for a different product");
        else if (DecodeFirmwareVersion(TAV::UInt16(info.Version)).Major != imageVersion.Major)
            refusalText = tr("Invalid firmware! The firmware is for a different device model");
        if (!refusalText.isEmpty())
        {
            tray->ShowCritical(this, tr("Load Error"), refusalText);
            image.FreeData();
            finish(false);
            return;
        }
        installedMinor = DecodeFirmwareVersion(TAV::UInt16(info.Version)).Minor;
    }
    else
    {
        // The boot loader has ids of its own; the image must still be one for
        // the sensor generation this boot loader belongs to.
        TAV::BootLoaderInfo info;
        if (!bootLoader || !bootLoader->GetDeviceInfo(&info) ||
            !ImageFitsBootLoader(image.VendorId, image.ProductId, info.VendorId, info.ProductId))
        {
            tray->ShowCritical(this, tr("Load Error"), tr("Invalid firmware! The firmware is for a different product"));
            image.FreeData();
            finish(false);
            return;
        }
    }

    int answer = QMessageBox::NoButton;
    const QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::Cancel;
    // If no case matches, answer stays NoButton and only command-line mode goes on to flash.
    switch (ChooseFirmwareQuestion(sensor != nullptr, installedMinor, imageVersion.Minor))
    {
    case FirmwareQuestion_Install:
        answer = tray->ShowQuestion(
            this, tr("Confirm"),
            VersionText("Are you sure you want to install Tavrin firmware version %i.%i?", imageVersion), buttons);
        break;
    case FirmwareQuestion_Downgrade:
        answer = tray->ShowWarning(this, tr("Warning"),
                                   VersionText("This firmware will DOWNGRADE the currently installed firmware.  Are "
                                               "you sure you want to install Tavrin firmware version %i.%i?",
                                               imageVersion),
                                   buttons);
        break;
    case FirmwareQuestion_Reinstall:
        answer = tray->ShowWarning(this, tr("Warning"),
                                   VersionText("This version of the firmware is already installed on the device.  "
                                               "Are you sure you want to reinstall Tavrin firmware version %i.%i?",
                                               imageVersion),
                                   buttons);
        break;
    }

    // Command-line mode flashes without waiting for a Yes.
    if (commandLine || answer == QMessageBox::Yes)
    {
        // The dialog gets the address of the local image; exec is modal, so the image lives until
        // FreeData below.
        firmwareDialog = new VornFirmLoad(this, &image);
        firmwareDialog->exec();
        // The state is read before the dialog is deleted, since it cannot be read afterwards.
        const int finalState = firmwareDialog->GetState();
        delete firmwareDialog;
        firmwareDialog = nullptr;
        if (finalState == VornFirmLoad::State_Done)
        {
            // Success leaves the command-line result true, and finish is not called on this path,
            // so the result stays true.
            if (commandLine)
                tray->SetCommandLineResult(true);
            QMessageBox::warning(this, tr("Restart Required"),
                                 tr("The Tavrin Configuration Utility needs to shut down to complete the upgrade. "
                                    "After clicking OK, please restart TavrinConfigTool."));
            image.FreeData();
            // Exclusive access is given back first, which also resumes the service link; then the
            // utility exits and asks the service to shut down.
            ReleaseExclusiveAccess();
            tray->OnMenuExit();
            TAV::Service::NetClient::GetInstance()->ShutdownServer();
            return;
        }
    }
    image.FreeData();
    // Reached when the user declined or the dialog ended in another state: access is released and
    // a command-line run is marked failed.
    finish(false);
}
