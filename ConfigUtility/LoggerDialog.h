#pragma once
// The "Diagnostic Log" dialog: asks for the file and the options, builds the
// log (service state, headsets, profile), lets the sampling box collect ten
// seconds of tracking samples when asked, writes the file and shows it.

#include "SampleLogger.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

class ConfigWnd;
class QTimer;
namespace TAV { class JSON; }

class Ui_LoggerDlg
{
public:
    QGridLayout* gridLayout;
    QLineEdit* line_filename;
    QPushButton* btn_browse;
    QCheckBox* chk_samples;
    QCheckBox* chk_profile;
    QDialogButtonBox* buttonBox;
    QCheckBox* chk_show;

    void setupUi(QDialog* LoggerDlg);
    void retranslateUi(QDialog* LoggerDlg);
};

namespace Ui {
class LoggerDlg : public Ui_LoggerDlg {};
}

class LoggerDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int SampleIntervalMs = 4;

    explicit LoggerDialog(ConfigWnd* owner);
    ~LoggerDialog() override;

    // The file offered when none was chosen before.
    static QString DefaultPath();

    // Where the next sampling box takes its time and states from.
    void SetSampleSource(const SampleLogger::Source& source) { Source = source; }
    SampleLogger* GetSampler() const { return Sampler; }
    QTimer* GetSampleTimer() const { return SampleTimer; }

    Ui::LoggerDlg ui;

public slots:
    void BrowseFile();
    void SamplesStop();
    void AddSample(tavTrackingState state, double seconds);
    void accept() override;

private:
    bool CheckPath(const QString& path);
    void WriteLog();
    void StopSampling();
    // Tells the user that the samples stop short, and why.
    void ReportSampleLoss(SampleLogger::Loss loss);

    ConfigWnd* Owner;
    QTimer* SampleTimer;
    TAV::JSON* Log;
    TAV::JSON* SamplesArray;
    SampleLogger* Sampler;
    SampleLogger::Source Source;
};
