/*
 * Runs the configuration window and the real tray in this process while the service runs as its
 * own process through NetTest::StandInProcess. SetUp points HOME and the INI user-scope settings
 * path into a temporary home, so profile databases, report files and settings all land under that
 * folder. TearDown deletes the window and tray and restores HOME. A test calls MakeTray before
 * OpenWindow, because Poll calls both Tray->OnPoll and Window->OnPoll by hand in place of their
 * timers. ModalAnswerer answers the message boxes and input dialogs that block the test inside
 * their modal loops.
 */
#pragma once
// The main window in-process with the real tray, against the stand-in
// service as a separate process: a fixture with its own HOME and settings
// folder, polling by hand, and a helper that answers modal boxes.

#include "AppTestSupport.h"
#include "StandInProcess.h"

#include "AdvancedDlg.h"
#include "ConfigWnd.h"
#include "TavrinApp.h"
#include "TavrinTray.h"
#include "WarningBox.h"

#include "HmdRuntime/TAV_Profile.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utime.h>
#include <vector>

// Resources must be registered from the global namespace.
inline void RegisterWindowResources()
{
    // Called from SetUpTestSuite before any window is built, so the resource paths that SameImage
    // compares against can be loaded.
    Q_INIT_RESOURCE(TavrinAssets);
}

namespace WindowTest {

// Answers the modal boxes that open while it lives, in order; each answer
// names the button to press. Every box met is recorded.
class ModalAnswerer : public QObject
{
public:
    // One box met: its title, its text, and its icon pixmap converted to a QImage so a test can
    // compare icons by pixels.
    struct Seen { std::string Title; std::string Text; QImage Icon; };

    // The timer starts here, so boxes are answered from construction until destruction, but only
    // while some event loop runs, such as the nested loop of a modal box.
    explicit ModalAnswerer(std::vector<QMessageBox::StandardButton> answers)
        : Answers(std::move(answers))
    {
        Timer.setInterval(10);
        // Timer is declared last, so it is destroyed first and stops firing before the vectors
        // this lambda touches through this are destroyed.
        QObject::connect(&Timer, &QTimer::timeout, [this] { Look(); });
        Timer.start();
    }

    std::vector<Seen> Boxes;
    // Consumed from the front, one entry per input dialog; with none left, each further input
    // dialog is rejected.
    std::vector<QString> Inputs; // typed into input dialogs, in order
    // Modal windows to leave alone (a box the test drives itself).
    std::function<bool(QWidget*)> Ignore;

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // With no modal window, or one that Ignore claims, the tick does nothing and the test
        // drives that window itself.
        if (!modal || (Ignore && Ignore(modal)))
            return;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal))
        {
            // Recorded before answering, so Boxes also lists boxes that got the fallback answer.
            Boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                             box->iconPixmap().toImage()});
            // After the queued answers run out, or when none were given, every further box is
            // answered with Cancel.
            QMessageBox::StandardButton answer = QMessageBox::Cancel;
            if (Next < Answers.size())
                answer = Answers[Next++];
            // button() returns null when the box lacks the requested button, for example Cancel on
            // an Ok-only box; reject() then closes it instead.
            if (QAbstractButton* button = box->button(answer))
                button->click();
            else
                box->reject();
        }
        else if (QInputDialog* input = qobject_cast<QInputDialog*>(modal))
        {
            if (Inputs.empty())
                input->reject();
            else
            {
                // The text is set before accept, so the dialog's owner reads the queued value as
                // typed.
                input->setTextValue(Inputs.front());
                Inputs.erase(Inputs.begin());
                input->accept();
            }
        }
    }

    std::vector<QMessageBox::StandardButton> Answers;
    // Index of the next answer in Answers; it only grows, so each answer is used once.
    size_t Next = 0;
    QTimer Timer;
};

// True only when the label shows a pixmap equal pixel for pixel to the resource image. Both sides
// are converted to ARGB32 first, so a difference only in stored format does not fail the
// comparison. A label with no pixmap never matches.
inline bool SameImage(const QLabel* label, const char* resource)
{
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    if (shown.isNull())
        return false;
    return shown.toImage().convertToFormat(QImage::Format_ARGB32) ==
           QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_ARGB32);
}

class ConfigWndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterWindowResources();
        // Deleting the window between runs must not end the application that the remaining tests
        // share.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void SetUp() override
    {
        // An empty path would point HOME and the settings folder at nothing useful, so the test
        // stops here.
        ASSERT_FALSE(Home.Path.empty());
        const char* old = std::getenv("HOME");
        // An unset HOME is kept as an empty string, so TearDown sets HOME to empty rather than
        // unsetting it.
        OldHome = old ? old : "";
        ::setenv("HOME", Home.Path.c_str(), 1);
        ::unsetenv("Tavrin_LibTAV_HSWToggleEnabled");
        // Must match the root that ConfigDir and StoreLastServiceError rely on, so settings
        // written by the window and by the test meet in one INI file.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(Home.Path + "/.config"));
        // Reset so that an exit flag raised by an earlier test does not carry into this one.
        TavrinApp::Exiting = false;
    }

    void TearDown() override
    {
        // Safe when MakeTray or OpenWindow never ran, because deleting a null pointer does
        // nothing.
        CloseWindowAndTray();
        ::setenv("HOME", OldHome.c_str(), 1);
    }

    void MakeTray(unsigned short port)
    {
        // Set before the tray is built, so its client looks for the service on this port.
        TAV::Service::NetClient::SetServicePort(port);
        tavInitParams params;
        // Every init parameter starts as zero.
        std::memset(&params, 0, sizeof(params));
        Tray = new TavrinTray(false, params);
        // Published globally so that window code reaching the tray through TavrinApp finds this
        // instance.
        TavrinApp::Tray = Tray;
    }

    void OpenWindow()
    {
        Window = new ConfigWnd(nullptr);
        TavrinApp::MainWindow = Window;
        Window->show();
        // Lets the show and first layout events run before the test looks at widgets.
        QCoreApplication::processEvents();
    }

    void CloseWindow()
    {
        // Cleared before the delete, so code that runs during destruction does not reach the
        // window through TavrinApp.
        TavrinApp::MainWindow = nullptr;
        delete Window;
        Window = nullptr;
    }

    // Ends one run of a test that opens the window several times.
    void CloseWindowAndTray()
    {
        // The window goes before the tray, and each pointer is nulled, so a second call does
        // nothing more.
        CloseWindow();
        delete Tray;
        Tray = nullptr;
        TavrinApp::Tray = nullptr;
    }

    // One tray poll and one window poll, as the tray's timer does while the
    // window's loop runs.
    void Poll()
    {
        // Both pointers must be set; the tray polls first so the window's poll sees the tray's
        // fresh state.
        Tray->OnPoll();
        Window->OnPoll();
        // Widgets added to a shown window appear once events run.
        QCoreApplication::processEvents();
    }

    bool PollUntil(const std::function<bool()>& condition, int limitMs = 30000)
    {
        // Every attempt polls once and then tests the condition, so the condition always sees
        // state from a fresh poll; limitMs bounds the wait and 50 is passed to WaitFor.
        return AppTest::WaitFor([&] {
            Poll();
            return condition();
        }, limitMs, 50);
    }

    std::string Status() { return Window->Form().statuslabel->text().toStdString(); }
    std::string StatusStyle() { return Window->Form().statuslabel->styleSheet().toStdString(); }

    std::vector<WarningBox*> Banners()
    {
        // findChildren searches all descendants, hidden banners included; VisibleBanners filters
        // out the hidden ones.
        const QList<WarningBox*> found = Window->Form().WarningsFrame->findChildren<WarningBox*>();
        return std::vector<WarningBox*>(found.begin(), found.end());
    }

    int VisibleBanners(const std::string& prefix)
    {
        int n = 0;
        for (WarningBox* box : Banners())
            if (box->isVisible() && box->GetMessage().toStdString().compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }

    std::string ConfigDir() { return Home.Path + "/.config/Tavrin"; }

    void WriteProfileDB(const char* text)
    {
        // mkpath creates any missing folders; WriteOnly truncates, so the file holds exactly the
        // given text.
        QDir().mkpath(QString::fromStdString(ConfigDir()));
        QFile file(QString::fromStdString(ConfigDir() + "/ProfileDB.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    std::string ReportDir() { return Home.Path + "/Library/Tavrin/TAVServer"; }

    // A report file with the given modification time.
    void WriteReport(const char* name, const QDateTime& modified)
    {
        QDir().mkpath(QString::fromStdString(ReportDir()));
        const std::string path = ReportDir() + "/" + name;
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("crash\n");
        file.close();
        struct utimbuf times;
        // Access and modification times are both set; toSecsSinceEpoch drops milliseconds, so
        // times differing by less than a second collapse to one value.
        times.actime = times.modtime = time_t(modified.toSecsSinceEpoch());
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }

    void StoreLastServiceError(const QDateTime& when)
    {
        // Uses the same format and scope as the path set in SetUp, so the value lands in the
        // temporary home's settings file.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tavrin VR LLC"),
                           QStringLiteral("Tavrin Configuration Utility"));
        settings.setValue(QStringLiteral("LastServiceErrorTime"), when);
        // sync writes the value to disk before the window is created and reads it.
        settings.sync();
    }

    // A port on which nothing listens.
    unsigned short FreePort()
    {
        // Starts a service process only to learn a port it could bind, then kills it, leaving that
        // port closed; a failed start returns 0.
        NetTest::StandInProcess scratch;
        if (!scratch.Start())
            return 0;
        const unsigned short port = scratch.Port;
        scratch.Kill();
        return port;
    }

    void SaveScreenshot(const char* name)
    {
        const char* dir = std::getenv("TAV_SCREENSHOT_DIR");
        // Screenshots are saved only when TAV_SCREENSHOT_DIR is set and a window exists, so
        // ordinary runs write nothing.
        if (!dir || !Window)
            return;
        // Sizes the window to its contents and lets the layout run before the grab.
        Window->adjustSize();
        QCoreApplication::processEvents();
        Window->grab().save(QString::fromLocal8Bit(dir) + "/" + name);
    }

    // Temporary folder that HOME points at for the whole test.
    AppTest::TempHome Home;
    std::string OldHome;
    // Started by each test with its own arguments, or not at all.
    NetTest::StandInProcess Service;
    // Owned by the fixture and deleted in CloseWindowAndTray.
    TavrinTray* Tray = nullptr;
    ConfigWnd* Window = nullptr;
};

// Profile database with one user and one tagged block of gender, height and IPD, written with
// WriteProfileDB before the window opens.
inline const char* const OneUser = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female", "PlayerHeight": 1.70, "IPD": 0.0625 }
		}]
})";

} // namespace WindowTest
