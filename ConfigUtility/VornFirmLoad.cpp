/*
 * Runs a firmware update as a state machine stepped by one QTimer on the GUI thread: wait for the
 * owner's boot loader, settle five ticks, start the write, write one block per tick, stop the
 * write, read back and compare every block, tell the device to leave the boot loader, then accept
 * the dialog. Any failure stops the timer, turns the bar red and enables Close. The dialog refuses
 * to close before reaching Failed or Done. The progress bar moves through fixed ranges offset by
 * waitTicks.
 */
#include "VornFirmLoad.h"

#include "ConfigWnd.h"

#include "DeviceLayer/TAV_TrackerBootLoader.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Waiting and settling count one-second ticks; writing and verifying are paced by the boot
// loader's own delay instead.
const int TickMs = 1000;
const int SettleTicks = 5;
const int VerifiedPauseMs = 3000;
const int DonePauseMs = 2000;

const char* const Blue = "rgb(51, 102, 204)";
const char* const Red = "rgb(255, 50, 50)";
const char* const Green = "rgb(34, 200, 76)";

QString BarStyle(const char* colour)
{
    return QStringLiteral("QProgressBar:horizontal\n{   border: 1px solid gray;\n    border-radius: 3px;\n"
                          "    background: white;\n    padding: 1px;\n}\nQProgressBar::chunk:horizontal\n{\n"
                          "    background: %1;\n}\n")
        .arg(QString::fromLatin1(colour));
}

// Puts one block number into a printf format; snprintf cuts anything past 127 bytes.
QString BlockMessage(const char* format, int block)
{
    char text[128];
    std::snprintf(text, sizeof(text), format, block);
    return QString::fromUtf8(text);
}

} // namespace

// Builds a label, a progress bar without text and a right-aligned Close button that stays disabled
// until the update ends; Close is wired to close(), which closeEvent refuses until then.
void Ui_VornFirmLoadClass::setupUi(QDialog* VornFirmLoadClass)
{
    if (VornFirmLoadClass->objectName().isEmpty())
        VornFirmLoadClass->setObjectName(QStringLiteral("VornFirmLoadClass"));
    VornFirmLoadClass->setWindowModality(Qt::ApplicationModal);
    VornFirmLoadClass->resize(350, 110);
    VornFirmLoadClass->setWindowIcon(QIcon(QStringLiteral(":/TavrinAssets/Tavrin16.png")));
    VornFirmLoadClass->setModal(true);
    verticalLayout_2 = new QVBoxLayout(VornFirmLoadClass);
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(11, 11, 11, 11);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setSpacing(6);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    StatusText = new QLabel(VornFirmLoadClass);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    verticalLayout->addWidget(StatusText);
    StatusProgress = new QProgressBar(VornFirmLoadClass);
    StatusProgress->setObjectName(QStringLiteral("StatusProgress"));
    StatusProgress->setValue(0);
    StatusProgress->setTextVisible(false);
    verticalLayout->addWidget(StatusProgress);
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    CloseBtn = new QPushButton(VornFirmLoadClass);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setEnabled(false);
    CloseBtn->setMinimumSize(QSize(100, 0));
    horizontalLayout->addWidget(CloseBtn);
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout_2->addLayout(verticalLayout);

    retranslateUi(VornFirmLoadClass);
    QObject::connect(CloseBtn, SIGNAL(clicked()), VornFirmLoadClass, SLOT(close()));
    QMetaObject::connectSlotsByName(VornFirmLoadClass);
}

void Ui_VornFirmLoadClass::retranslateUi(QDialog* VornFirmLoadClass)
{
    VornFirmLoadClass->setWindowTitle(QCoreApplication::translate("VornFirmLoadClass", "Firmware Update", nullptr));
    StatusText->setText(QCoreApplication::translate("VornFirmLoadClass", "Status", nullptr));
    CloseBtn->setText(QCoreApplication::translate("VornFirmLoadClass", "Close", nullptr));
}

VornFirmLoad::VornFirmLoad(ConfigWnd* owner, const FirmwareImage* image)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      owner(owner), image(image), timer(nullptr), state(State_WaitForBootLoader), settleTicks(0), blockCount(0),
      blockIndex(0), waitTicks(5), blockSize(0), blockDelayMs(0)
{
    ui.setupUi(this);
    ui.StatusText->setText(tr("Switching device to firmware update mode..."));
    SetBarColour(Blue);
}

// Stopping and disconnecting first ends the ticks before the timer and then the dialog's members
// go away.
VornFirmLoad::~VornFirmLoad()
{
    if (timer)
    {
        timer->stop();
        disconnect(timer, nullptr, this, nullptr);
        delete timer;
        timer = nullptr;
    }
}

void VornFirmLoad::SetBarColour(const char* colour)
{
    ui.StatusProgress->setStyleSheet(BarStyle(colour));
}

void VornFirmLoad::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Shown again after being minimised: the update is already under way.
    if (timer)
        return;

    // A sensor must first be switched to its boot loader, so it gets 30 wait ticks; otherwise the
    // dialog only searches for a boot device for 5 ticks.
    if (owner->HasSensor())
    {
        owner->SetBootLoaderRetries(0);
        owner->SwitchSensorToBootLoader();
        ui.StatusText->setText(tr("Switching device to firmware update mode..."));
        waitTicks = 30;
        // The maximum is waitTicks + 209: waiting fills 0..waitTicks, settling up to +5, writing
        // +5..+105, stop +107, verifying up to +207, and Done sets the maximum. With a sensor that
        // is 30 + 209 = 239.
        ui.StatusProgress->setMaximum(239);
    }
    else
    {
        ui.StatusText->setText(tr("Searching for boot device..."));
        waitTicks = 5;
        ui.StatusProgress->setMaximum(214);
    }
    ui.StatusProgress->setValue(0);

    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(OnWriteTimer()));
    state = State_WaitForBootLoader;
    settleTicks = 0;
    timer->setSingleShot(false);
    timer->start(TickMs);
}

// Both the window's close button and Escape (through reject) are refused until the state is Failed
// or Done.
void VornFirmLoad::closeEvent(QCloseEvent* event)
{
    if (IsFinished())
        event->accept();
    else
        event->ignore();
}

void VornFirmLoad::reject()
{
    if (IsFinished())
        QDialog::reject();
}

// Every step's failure ends here; with the timer stopped no further tick runs, and GetState
// reports State_Failed to the main window.
void VornFirmLoad::Fail(const QString& message)
{
    state = State_Failed;
    timer->stop();
    ui.StatusText->setText(message);
    SetBarColour(Red);
    ui.CloseBtn->setEnabled(true);
}

// From the Write state on the timer is single-shot, so each restart schedules exactly one more
// tick.
void VornFirmLoad::Restart(int intervalMs)
{
    timer->start(intervalMs);
}

void VornFirmLoad::OnWriteTimer()
{
    switch (state)
    {
    case State_WaitForBootLoader:
        // Once the boot loader appears, the bar jumps to the end of the wait range.
        if (owner->GetBootLoader())
        {
            state = State_Settle;
            settleTicks = SettleTicks;
            ui.StatusProgress->setValue(waitTicks);
        }
        else
        {
            const int before = ui.StatusProgress->value();
            ui.StatusProgress->setValue(before + 1);
            // The bar gains one per tick; with waitTicks 30 the 31st tick without a boot loader
            // sees 30 and fails.
            if (before >= waitTicks)
                Fail(tr("Error: The device is not detected.  You may need to replug the device and try again."));
        }
        break;
    case State_Settle: SettleTick(); break;
    case State_Write: WriteTick(); break;
    case State_StopWrite: StopWriteTick(); break;
    case State_Verify: VerifyTick(); break;
    case State_Exit: ExitTick(); break;
    // Reached DonePauseMs after ExitTick, so the success text stays visible for two seconds before
    // exec returns Accepted.
    case State_Done: accept(); break;
    default: break;
    }
}

namespace {

// The boot loader's block size and pace; false without a boot loader.
bool ReadLoaderInfo(TAV::TrackerBootLoaderDevice* loader, int* blockSize, int* delayMs)
{
    if (!loader)
        return false;
    TAV::BootLoaderInfo info;
    if (!loader->GetDeviceInfo(&info))
        return false;
    *blockSize = info.BlockSize;
    *delayMs = info.BlockDelayMs;
    return true;
}

} // namespace

// Block size and delay are read again at every step, so each block uses what the device reports at
// that moment.
TAV::TrackerBootLoaderDevice* VornFirmLoad::LoaderForStep()
{
    TAV::TrackerBootLoaderDevice* loader = owner->GetBootLoader();
    if (ReadLoaderInfo(loader, &blockSize, &blockDelayMs))
        return loader;
    Fail(tr("Error: The device is not detected"));
    return nullptr;
}

void VornFirmLoad::SettleTick()
{
    --settleTicks;
    // Settling raises the bar by one per tick but never past waitTicks + 5.
    ui.StatusProgress->setValue(std::min(waitTicks + SettleTicks, ui.StatusProgress->value() + 1));
    if (settleTicks > 0)
        return;

    TAV::TrackerBootLoaderDevice* loader = LoaderForStep();
    if (!loader)
        return;
    // A block count is only defined for a usable block size and some data;
    // the write loop would otherwise never reach its end.
    if (blockSize <= 0 || blockSize > TAV::TrackerBootLoaderImpl::MaxBlockSize)
    {
        Fail(tr("Error: The boot device reported no usable block size."));
        return;
    }
    if (!image || image->Length == 0 || !image->Data)
    {
        Fail(tr("Error: The firmware image holds no data."));
        return;
    }
    blockIndex = 0;
    // Rounds up in 64 bits: 10000 bytes in 256-byte blocks give 40 blocks, the last holding 16
    // bytes.
    blockCount = int((uint64_t(image->Length) + uint64_t(blockSize) - 1) / uint64_t(blockSize));
    if (!loader->StartWrite())
    {
        Fail(tr("Error sending firmware start write command."));
        return;
    }
    state = State_Write;
    ui.StatusText->setText(tr("Writing firmware..."));
    // Switching to single-shot means the next tick is scheduled only after this one's work,
    // blockDelayMs later.
    timer->stop();
    timer->setSingleShot(true);
    Restart(blockDelayMs);
}

void VornFirmLoad::WriteTick()
{
    TAV::TrackerBootLoaderDevice* loader = LoaderForStep();
    if (!loader)
        return;
    if (!loader->WriteBlock(*image, TAV::UInt32(blockIndex)))
    {
        Fail(BlockMessage("Error writing firmware block %i\n", blockIndex));
        return;
    }
    ++blockIndex;
    if (blockIndex == blockCount)
    {
        state = State_StopWrite;
        ui.StatusProgress->setValue(waitTicks + 105);
    }
    else
        ui.StatusProgress->setValue(waitTicks + 5 + int(int64_t(blockIndex) * 100 / blockCount));
    Restart(blockDelayMs);
}

void VornFirmLoad::StopWriteTick()
{
    TAV::TrackerBootLoaderDevice* loader = LoaderForStep();
    if (!loader)
        return;
    if (!loader->StopWrite())
    {
        Fail(tr("Error sending firmware stop write command."));
        return;
    }
    blockIndex = 0;
    // One zeroed buffer of a block's size receives every read-back block.
    verifyBuffer.assign(size_t(blockSize), 0);
    state = State_Verify;
    ui.StatusText->setText(tr("Verifying firmware..."));
    // Moves the bar from waitTicks + 105 to + 107, the start of the verify range.
    ui.StatusProgress->setValue(ui.StatusProgress->value() + 2);
    Restart(blockDelayMs);
}

void VornFirmLoad::VerifyTick()
{
    TAV::TrackerBootLoaderDevice* loader = LoaderForStep();
    if (!loader)
        return;
    // The buffer was sized for the block size the writing used.
    if (size_t(blockSize) > verifyBuffer.size())
        verifyBuffer.resize(size_t(blockSize), 0);
    TAV::UInt32 length = 0;
    if (!loader->ReadBlock(TAV::UInt32(blockIndex), verifyBuffer.data(), &length))
    {
        Fail(BlockMessage("Error reading firmware block %i\n", blockIndex));
        return;
    }
    const uint64_t start = uint64_t(blockIndex) * uint64_t(blockSize);
    // Only the last block may be short: with 10000 bytes in 256-byte blocks, block 39 starts at
    // 9984 and expects 16 bytes.
    const uint64_t expected = std::min<uint64_t>(uint64_t(blockSize), image->Length - start);
    // A short answer leaves part of the block unchecked: that is no proof.
    const uint64_t compared = std::min<uint64_t>(std::min<uint64_t>(length, verifyBuffer.size()), expected);
    if (compared < expected || std::memcmp(verifyBuffer.data(), image->Data + start, size_t(compared)) != 0)
    {
        Fail(BlockMessage("Error: Firmware block %i was not written correctly\n", blockIndex));
        return;
    }
    ++blockIndex;
    if (blockIndex == blockCount)
    {
        // waitTicks + 207 is the end of the verify range; ExitTick then fills the bar.
        ui.StatusProgress->setValue(waitTicks + 207);
        state = State_Exit;
        ui.StatusText->setText(tr("Firmware successfully updated.  Exiting firmware update mode..."));
        // Leaves the success text visible for three seconds before the device is told to exit.
        Restart(VerifiedPauseMs);
    }
    else
    {
        ui.StatusProgress->setValue(waitTicks + 107 + int(int64_t(blockIndex) * 100 / blockCount));
        Restart(blockDelayMs);
    }
}

void VornFirmLoad::ExitTick()
{
    TAV::TrackerBootLoaderDevice* loader = owner->GetBootLoader();
    // The flash is verified, but the device still runs its boot loader: the
    // update is not complete until it has been told to leave.
    if (!loader || !loader->ExitBootLoader())
    {
        Fail(tr("Error: The device did not leave firmware update mode.  You may need to replug the device."));
        return;
    }
    state = State_Done;
    ui.StatusText->setText(tr("Firmware update complete."));
    ui.StatusProgress->setValue(ui.StatusProgress->maximum());
    SetBarColour(Green);
    ui.CloseBtn->setEnabled(true);
    Restart(DonePauseMs);
}
