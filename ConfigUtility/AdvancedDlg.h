#pragma once
// The non-modal "Advanced Configuration" dialog: eye-to-neck distances, IPD,
// eye relief, personalised rendering, the eye measurement and the optional
// health-and-safety toggle. It keeps no profile data: every edit goes
// straight to the main window's setters.

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

class ConfigWnd;

class Ui_AdvancedWnd
{
public:
    QVBoxLayout* verticalLayout;
    QLabel* label_4;
    QHBoxLayout* horizontalLayout_2;
    QSpacerItem* horizontalSpacer_2;
    QLabel* label;
    QDoubleSpinBox* NeckEyeHoriSpin;
    QSpacerItem* horizontalSpacer_3;
    QLabel* label_5;
    QDoubleSpinBox* NeckEyeVertSpin;
    QSpacerItem* verticalSpacer;
    QHBoxLayout* horizontalLayout_14;
    QLabel* label_12;
    QSpacerItem* horizontalSpacer_4;
    QPushButton* MeasureBtn;
    QHBoxLayout* horizontalLayout_3;
    QSpacerItem* horizontalSpacer_5;
    QLabel* label_2;
    QDoubleSpinBox* IPDSpin;
    QSpacerItem* horizontalSpacer_6;
    QLabel* label_3;
    QLabel* EyeReliefTxt;
    QCheckBox* CustomDistortChk;
    QCheckBox* DisableHSWChk;
    QSpacerItem* verticalSpacer_2;
    QHBoxLayout* horizontalLayout;
    QSpacerItem* horizontalSpacer;
    QPushButton* okButton;

    void setupUi(QDialog* AdvancedWnd);
    void retranslateUi(QDialog* AdvancedWnd);
};

namespace Ui {
class AdvancedWnd : public Ui_AdvancedWnd {};
}

class AdvancedDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AdvancedDlg(ConfigWnd* owner);

    // Open to the main window, which fills them with their signals blocked.
    Ui::AdvancedWnd ui;

    // The picture of the measurement box for the open HMD's type.
    static QString DialPictureFor(int hmdType);

private slots:
    void OnNeckEyeHoriSpin(double mm);
    void OnNeckEyeVertSpin(double mm);
    void OnEyeMeasureBtn();
    void OnCustomDistortChk();
    void OnIPDSpin(double mm);
    void OnDisableHSWChk();

private:
    ConfigWnd* window;
};
