#pragma once
// The "Vorn Display Mode" dialog: the display driver's mode, the legacy
// sensor support and the display saver, all kept outside the utility (the
// driver through the service's driver-mode calls, the rest as service values).

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

class QTimer;

class Ui_SysDlg
{
public:
    QVBoxLayout* verticalLayout_2;
    QLabel* StatusLabel;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout;
    QRadioButton* DirectDisplayRad;
    QLabel* label;
    QRadioButton* ExtendedDisplayRad;
    QLabel* label_3;
    QCheckBox* LegacyChk;
    QLabel* label_2;
    QCheckBox* VornSaverChk;
    QHBoxLayout* horizontalLayout;
    QLabel* label_4;
    QSpinBox* VornSaverSpn;
    QLabel* label_5;
    QHBoxLayout* hboxLayout;
    QSpacerItem* spacerItem;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    void setupUi(QDialog* SysDlg);
    void retranslateUi(QDialog* SysDlg);
};

namespace Ui {
class SysDlg : public Ui_SysDlg {};
}

class SysDlg : public QDialog
{
    Q_OBJECT

public:
    // How long Apply keeps the service link paused after a driver change.
    static constexpr int ApplyPauseMs = 4000;
    static constexpr int PollIntervalMs = 3000;

    explicit SysDlg(QWidget* parent = nullptr);

    // Called by the tray when the service link is paused and resumed.
    void DisableControls();
    void LoadWakeupMinutes();

    bool IsDriverPresent() const { return driverPresent; }
    bool IsExtendedMode() const { return extendedMode; }
    bool IsHidingLegacySensors() const { return hideLegacySensors; }
    int  GetWakeupMinutes() const { return wakeupMinutes; }

    Ui::SysDlg ui;

public slots:
    void OnOKBtn();
    void OnModeClicked();
    void OnPoll();

private:
    bool SyncLegacyMode();
    void UpdateControls();
    void UpdateApplyButton();
    void SaveWakeupMinutes();
    int  ChosenMinutes() const;

    bool driverPresent;
    bool extendedMode;
    bool hideLegacySensors;
    int  wakeupMinutes;
    QTimer* pollTimer;
};
