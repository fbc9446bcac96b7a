#pragma once
// The modal "Firmware Update" dialog: switches the sensor to its boot
// loader, waits for the boot loader, writes the image block by block, reads
// every block back and leaves the boot loader. One timer on the GUI thread
// drives it; the devices belong to the main window, which reads the final
// state after exec returns.

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstdint>
#include <vector>

class ConfigWnd;
class QCloseEvent;
class QShowEvent;
class QTimer;
struct FirmwareImage;
namespace TAV { class TrackerBootLoaderDevice; }

class Ui_VornFirmLoadClass
{
public:
    QVBoxLayout* verticalLayout_2;
    QVBoxLayout* verticalLayout;
    QLabel* StatusText;
    QProgressBar* StatusProgress;
    QSpacerItem* verticalSpacer;
    QHBoxLayout* horizontalLayout;
    QSpacerItem* horizontalSpacer;
    QPushButton* CloseBtn;

    void setupUi(QDialog* VornFirmLoadClass);
    void retranslateUi(QDialog* VornFirmLoadClass);
};

namespace Ui {
class VornFirmLoadClass : public Ui_VornFirmLoadClass {};
}

class VornFirmLoad : public QDialog
{
    Q_OBJECT

public:
    enum State
    {
        State_WaitForBootLoader = 0,
        State_Settle = 1,
        State_Write = 2,
        State_StopWrite = 3,
        State_Verify = 4,
        State_Exit = 5,
        State_Failed = 6,
        State_Done = 7,
    };

    // The image must outlive the dialog.
    VornFirmLoad(ConfigWnd* owner, const FirmwareImage* image);
    ~VornFirmLoad() override;

    int GetState() const { return state; }
    Ui::VornFirmLoadClass& Form() { return ui; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnWriteTimer();

private:
    void Fail(const QString& message);
    void Restart(int intervalMs);
    void SetBarColour(const char* colour);
    bool IsFinished() const { return state == State_Failed || state == State_Done; }
    // The owner's boot loader with its block size and pace read; fails the
    // update and gives null when there is none.
    TAV::TrackerBootLoaderDevice* LoaderForStep();
    void SettleTick();
    void WriteTick();
    void StopWriteTick();
    void VerifyTick();
    void ExitTick();

    Ui::VornFirmLoadClass ui;
    ConfigWnd* owner;
    const FirmwareImage* image;
    QTimer* timer;
    int state;
    int settleTicks;
    int blockCount;
    int blockIndex;
    std::vector<uint8_t> verifyBuffer;
    int waitTicks;
    int blockSize;
    int blockDelayMs;
};
