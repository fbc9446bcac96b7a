#pragma once
// The "Magnetic Calibration" dialog of the first-generation headset: feeds
// tracking samples to the computation on every pass of the event loop,
// shows the field's change and the progress, explains failures by code and
// stores the result in "Devices.json", putting the previous record back on
// every way out but Save.

#include "MagCalibration.h"
#include "MagCalibrationStore.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <ctime>
#include <functional>

class ConfigWnd;

class Ui_MagDlg
{
public:
    QVBoxLayout* verticalLayout_2;
    QVBoxLayout* verticalLayout;
    QLabel* label_2;
    QHBoxLayout* horizontalLayout_3;
    QLabel* label;
    QVBoxLayout* verticalLayout_3;
    QSpacerItem* verticalSpacer;
    QLabel* InstructionsTxt;
    QGroupBox* groupBox;
    QHBoxLayout* horizontalLayout_2;
    QHBoxLayout* horizontalLayout;
    QLabel* XText;
    QSlider* XValSlider;
    QLabel* YText;
    QSlider* YValSlider;
    QLabel* ZText;
    QSlider* ZValSlider;
    QProgressBar* CalibrateProgress;
    QLabel* MagCalDateTxt;
    QHBoxLayout* hboxLayout;
    QSpacerItem* spacerItem;
    QPushButton* CalibrateBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    void setupUi(QDialog* MagDlg);
    void retranslateUi(QDialog* MagDlg);
};

namespace Ui {
class MagDlg : public Ui_MagDlg {};
}

class MagDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int TimeLimitMs = 30000;

    // What the dialog needs from outside; tests replace them.
    struct Services
    {
        std::function<tavTrackingState()> Read;     // the headset's current tracking state
        std::function<bool()> AcquireExclusive;      // true when access was taken
        std::function<void()> ReleaseExclusive;
        const char* StorePath = nullptr;             // null: the user's "Devices.json"
    };

    // owner must hold an HMD; the headset's identity is taken now.
    MagDlg(ConfigWnd* owner, const Services& services);
    ~MagDlg() override;

    static Services WindowServices(ConfigWnd* owner);

    void OnCalibrationTimer();
    bool StoreCalibration(bool cancelled);
    void ShowCalibrationError(int code);
    void ReloadServiceCalibration();
    // The rich text reported for a final code.
    static QString ErrorMessage(int finalCode);

    Ui::MagDlg ui;
    MagCalibration Computation;
    bool HasNewResult;
    time_t NewTime;
    time_t PrevTime;
    bool PrevFound;
    TAV::Matrix4f PrevMatrix;
    MagHeadset Headset;
    int ReloadCount;

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void OnOKBtn();
    void OnCancelBtn();
    void OnCalibrateBtn();

private:
    void Leave();

    ConfigWnd* Owner;
    Services Env;
    int TimerId;
    QElapsedTimer Elapsed;
    unsigned TickCount;
    float SensorRef[3];
    bool Left;
};
