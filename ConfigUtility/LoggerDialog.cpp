/*
 * Builds a diagnostic log as a JSON object and saves it to a file the user picks. On OK, accept
 * checks the path and records the service state, each headset that opens and, if asked, the
 * current profile. It then either writes the file at once or starts a timer-driven sampling box,
 * whose measurements fill an array until it signals that it has finished. WriteLog saves the file,
 * reports lost samples, can show the output and only then closes the dialog. The path persists in
 * the owner's settings; the checkboxes persist in file-level flags for this run.
 */
#include "LoggerDialog.h"

#include "ConfigWnd.h"
#include "DiagnosticLog.h"
#include "DiagnosticOutputDlg.h"
#include "TavrinApp.h"

#include "Foundation/TAV_JSON.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Settings key under which accept stores the last path and from which the constructor reads it.
const char* const SaveFileKey = "debug_log_save_file";

// Remembered between dialogs for the run of the program only.
bool IncludeSamples = false;
bool IncludeProfile = false;
bool OpenOutput = true;

} // namespace

// Builds the form in code: the path field spans two columns beside the browse button, the three
// checkboxes share row 1, and the OK/Cancel box spans all three columns of row 2.
void Ui_LoggerDlg::setupUi(QDialog* LoggerDlg)
{
    if (LoggerDlg->objectName().isEmpty())
        LoggerDlg->setObjectName(QStringLiteral("LoggerDlg"));
    LoggerDlg->resize(320, 93);
    QIcon icon;
    icon.addFile(QStringLiteral(":/TavrinAssets/Tavrin16.png"), QSize(), QIcon::Normal, QIcon::Off);
    LoggerDlg->setWindowIcon(icon);

    gridLayout = new QGridLayout(LoggerDlg);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    line_filename = new QLineEdit(LoggerDlg);
    line_filename->setObjectName(QStringLiteral("line_filename"));
    gridLayout->addWidget(line_filename, 0, 0, 1, 2);
    btn_browse = new QPushButton(LoggerDlg);
    btn_browse->setObjectName(QStringLiteral("btn_browse"));
    gridLayout->addWidget(btn_browse, 0, 2, 1, 1);
    chk_samples = new QCheckBox(LoggerDlg);
    chk_samples->setObjectName(QStringLiteral("chk_samples"));
    chk_samples->setChecked(false);
    gridLayout->addWidget(chk_samples, 1, 0, 1, 1);
    chk_profile = new QCheckBox(LoggerDlg);
    chk_profile->setObjectName(QStringLiteral("chk_profile"));
    gridLayout->addWidget(chk_profile, 1, 1, 1, 1);
    buttonBox = new QDialogButtonBox(LoggerDlg);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    gridLayout->addWidget(buttonBox, 2, 0, 1, 3);
    chk_show = new QCheckBox(LoggerDlg);
    chk_show->setObjectName(QStringLiteral("chk_show"));
    chk_show->setChecked(true);
    gridLayout->addWidget(chk_show, 1, 2, 1, 1);

    retranslateUi(LoggerDlg);
    QObject::connect(buttonBox, SIGNAL(accepted()), LoggerDlg, SLOT(accept()));
    QObject::connect(buttonBox, SIGNAL(rejected()), LoggerDlg, SLOT(reject()));
    QObject::connect(btn_browse, SIGNAL(clicked()), LoggerDlg, SLOT(BrowseFile()));
}

void Ui_LoggerDlg::retranslateUi(QDialog* LoggerDlg)
{
    LoggerDlg->setWindowTitle(QCoreApplication::translate("LoggerDlg", "Tavrin Diagnostic Log", nullptr));
    btn_browse->setText(QCoreApplication::translate("LoggerDlg", "...", nullptr));
    chk_samples->setText(QCoreApplication::translate("LoggerDlg", "Include Samples", nullptr));
    chk_profile->setText(QCoreApplication::translate("LoggerDlg", "Include Profile", nullptr));
    chk_show->setText(QCoreApplication::translate("LoggerDlg", "Open Output", nullptr));
}

// Prefers the saved path, falling back to DefaultPath when there is no owner, no settings or no
// saved value; the checkboxes take the states left by the previous dialog.
LoggerDialog::LoggerDialog(ConfigWnd* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Owner(owner), SampleTimer(nullptr), Log(nullptr), SamplesArray(nullptr), Sampler(nullptr),
      Source(SampleLogger::Source::Runtime())
{
    ui.setupUi(this);
    QString path = DefaultPath();
    if (Owner && Owner->GetSettings())
        path = Owner->GetSettings()->value(QString::fromLatin1(SaveFileKey), path).toString();
    ui.line_filename->setText(path);
    ui.chk_samples->setChecked(IncludeSamples);
    ui.chk_profile->setChecked(IncludeProfile);
    ui.chk_show->setChecked(OpenOutput);
}

// Stops any sampling still running and keeps the checkbox states for the next dialog, whether this
// one was accepted or cancelled.
LoggerDialog::~LoggerDialog()
{
    StopSampling();
    IncludeSamples = ui.chk_samples->isChecked();
    IncludeProfile = ui.chk_profile->isChecked();
    OpenOutput = ui.chk_show->isChecked();
    if (Log)
        Log->Release();
}

QString LoggerDialog::DefaultPath()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                    TavrinApp::DefaultDiagnosticLogName);
}

void LoggerDialog::BrowseFile()
{
    const QString current = ui.line_filename->text();
    // Opens the file dialog at the current text only when that text's folder exists; for example,
    // a path typed into a deleted folder falls back to DefaultPath.
    const QString start = QFileInfo(QFileInfo(current).absolutePath()).isDir() ? current : DefaultPath();
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Log File Location"), start,
        QCoreApplication::translate("LoggerDialog", "TAV Diagnostic Log (*.log);;All Files (*)"), nullptr,
        QFileDialog::Options());
    // A cancelled file dialog returns a null string, which leaves the field unchanged.
    if (!chosen.isNull())
        ui.line_filename->setText(chosen);
}

// An existing file needs write access; otherwise its folder must exist and be writable. On a
// problem it shows one message and returns false, so accept leaves the dialog open.
bool LoggerDialog::CheckPath(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    const char* title = nullptr;
    const char* text = nullptr;
    if (file.exists())
    {
        if (!file.isWritable())
        {
            title = "Cannot Write File";
            text = "Cannot Write File: Check file permissions";
        }
    }
    else if (!folder.isDir())
        title = text = "Directory Does Not Exist";
    else if (!folder.isWritable())
    {
        title = "Cannot Write To Directory";
        text = "Cannot Write To Directory: Check permissions";
    }
    if (!title)
        return true;
    QMessageBox::information(this, tr(title), tr(text), QMessageBox::Ok);
    return false;
}

// Each member is cleared after it is freed, so a repeated call, as accept and the destructor both
// make, finds nothing left to do.
void LoggerDialog::StopSampling()
{
    if (Sampler)
    {
        // Disconnecting first keeps the sampler from reaching this dialog's slots while it is
        // being deleted.
        Sampler->disconnect(this);
        delete Sampler;
        Sampler = nullptr;
    }
    if (SampleTimer)
    {
        SampleTimer->stop();
        SampleTimer->deleteLater();
        SampleTimer = nullptr;
    }
    if (SamplesArray)
    {
        SamplesArray->Release();
        SamplesArray = nullptr;
    }
}

// Does not call QDialog::accept: the dialog stays open until WriteLog calls done, so a bad path or
// a running sampling keeps it on screen.
void LoggerDialog::accept()
{
    const QString path = ui.line_filename->text();
    if (!CheckPath(path))
        return;
    if (Owner && Owner->GetSettings())
        Owner->GetSettings()->setValue(QString::fromLatin1(SaveFileKey), path);

    // A second OK while an earlier sampling still runs starts over.
    StopSampling();
    if (Log)
        Log->Release();
    Log = new TAV::JSON(TAV::JSON_Object);
    const tavHmd mainHmd = Owner ? Owner->GetHmd() : nullptr;
    const QByteArray time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss")).toUtf8();
    DiagnosticLog::AddServiceState(Log, time.constData(), mainHmd);

    // Shown without exec, so it stays up only while the blocking detection below runs and is gone
    // before sampling starts.
    QMessageBox collecting(QMessageBox::NoIcon, tr("Collecting System Information"),
                           tr("Collecting System Information..."), QMessageBox::NoButton, this);
    collecting.show();

    // Each detected index is opened, described and closed at once; an index that fails to open is
    // skipped, so the array can hold fewer entries than count.
    const int count = tavHmd_Detect();
    TAV::JSON* devices = new TAV::JSON(TAV::JSON_Array);
    for (int i = 0; i < count; ++i)
    {
        tavHmd hmd = tavHmd_Create(i);
        if (!hmd)
            continue;
        devices->AddArrayElement(DiagnosticLog::Device(hmd, mainHmd));
        tavHmd_Destroy(hmd);
    }
    Log->AddItem("Devices", devices);

    if (ui.chk_profile->isChecked() && Owner && Owner->GetCurrentProfile())
        Log->AddItem("Profile", DiagnosticLog::Profile(Owner->GetCurrentProfile()));

    collecting.hide();
    collecting.close();

    // Sampling needs at least one detected headset; otherwise, or with the box unchecked, the log
    // is written at once.
    if (ui.chk_samples->isChecked() && count > 0)
    {
        SamplesArray = new TAV::JSON(TAV::JSON_Array);
        Sampler = new SampleLogger(Owner ? Owner->GetHmdRef() : nullptr, Source);
        // Each 4 ms timeout makes the sampler record one sample; measurements return through
        // AddSample, and the finished signal ends the run in SamplesStop.
        SampleTimer = new QTimer();
        SampleTimer->setInterval(SampleIntervalMs);
        connect(SampleTimer, SIGNAL(timeout()), Sampler, SLOT(RecordSample()));
        connect(Sampler, SIGNAL(finished(int)), this, SLOT(SamplesStop()));
        connect(Sampler, SIGNAL(NewMeasurement(tavTrackingState, double)), this,
                SLOT(AddSample(tavTrackingState, double)));
        SampleTimer->start();
        Sampler->show();
    }
    else
        WriteLog();
}

// Ignored once SamplesStop has handed the array to the log or StopSampling has released it.
void LoggerDialog::AddSample(tavTrackingState state, double seconds)
{
    if (SamplesArray)
        SamplesArray->AddArrayElement(DiagnosticLog::Sample(state, seconds));
}

// The null checks make a second finished signal do nothing. Once the array is added to the log,
// the pointer is cleared so that StopSampling will not release it.
void LoggerDialog::SamplesStop()
{
    if (!SamplesArray || !Log)
        return;
    Log->AddItem("Samples", SamplesArray);
    SamplesArray = nullptr;
    if (SampleTimer)
        SampleTimer->stop();
    WriteLog();
}

// On a failed save the dialog stays open, so the user can pick another path and press OK, which
// rebuilds the whole log.
void LoggerDialog::WriteLog()
{
    const QString path = ui.line_filename->text();
    // The save replaces the file as a whole, so its result is the outcome.
    if (!Log || !Log->Save(path.toUtf8().constData()))
    {
        QMessageBox::warning(this, tr("Logging Failure"),
                             tr("The Output File Cannot be found. Try another save location"), QMessageBox::Ok);
        return;
    }
    // Only a sampling run leaves a sampler; its window closes, and any loss it recorded is
    // reported before the output is shown.
    if (Sampler)
    {
        Sampler->close();
        ReportSampleLoss(Sampler->GetLoss());
    }
    if (ui.chk_show->isChecked())
    {
        hide();
        DiagnosticOutputDlg* output = new DiagnosticOutputDlg(this, path);
        output->exec();
        delete output;
    }
    done(QDialog::Accepted);
}

// Loss::None returns without a message; the other two cases warn that the samples stop where the
// service or the headset went away.
void LoggerDialog::ReportSampleLoss(SampleLogger::Loss loss)
{
    const char* text = nullptr;
    switch (loss)
    {
    case SampleLogger::Loss::Service:
        text = "The service went away during collection. The log holds only the samples taken while it was running.";
        break;
    case SampleLogger::Loss::Headset:
        text = "The headset went away during collection. The log holds only the samples taken while it was attached.";
        break;
    case SampleLogger::Loss::None:
        return;
    }
    QMessageBox::warning(this, tr("Samples Incomplete"), tr(text), QMessageBox::Ok);
}
