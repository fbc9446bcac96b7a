// Entry of the configuration utility: exception-report set-up, the command
// line, the Qt application and the tray, then one of three modes.

#include "InstanceLock.h"
#include "TavrinApp.h"
#include "TavrinTray.h"

#include "Foundation/TAV_ExceptionReport.h"
#include "Foundation/TAV_Thread.h"
#include "HmdRuntime/TAV_CAPI.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <tclap/CmdLine.h>
#include <tclap/HelpVisitor.h>
#include <tclap/VersionVisitor.h>

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct CommandLine
{
    std::string Renderer = "GL";
    std::string FirmwarePath;
    bool TrayOnly = true;
    bool NoTray = false;
};

// The parser ends the process itself on a bad command line, --help and --version.
CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine result;
    try
    {
        // Help and version come as -h/--help and -v/--version (the library's
        // own version switch has no short form).
        TCLAP::CmdLine cmd("Use -f <path to firmware> to update firmware", ' ', "1.0", false);
        TCLAP::CmdLineOutput* output = cmd.getOutput();
        TCLAP::HelpVisitor helpVisitor(&cmd, &output);
        TCLAP::VersionVisitor versionVisitor(&cmd, &output);
        TCLAP::SwitchArg helpArg("h", "help", "Displays usage information and exits.", false, &helpVisitor);
        TCLAP::SwitchArg versionArg("v", "version", "Displays version information and exits.", false,
                                    &versionVisitor);
        cmd.add(helpArg);
        cmd.add(versionArg);
        std::vector<std::string> renderers = {"d3d10", "d3d11"};
        TCLAP::ValuesConstraint<std::string> allowedRenderers(renderers);
        TCLAP::ValueArg<std::string> rendererArg("r", "renderer", "Render Library", false, "GL", &allowedRenderers);
        TCLAP::ValueArg<std::string> firmwareArg("f", "firmwarePath", "Path to firmware update", false, "", "path");
        TCLAP::SwitchArg trayOnlyArg("t", "tray_only", "For OS startup, this will allow a silent tray launch", true);
        TCLAP::SwitchArg noTrayArg("n", "no_tray", "Do not create a tray item", false);
        cmd.add(rendererArg);
        cmd.add(firmwareArg);
        cmd.add(trayOnlyArg);
        cmd.add(noTrayArg);
        cmd.parse(argc, argv);
        // Owned copies: the parser and its arguments die here.
        result.Renderer = rendererArg.getValue();
        result.FirmwarePath = firmwareArg.getValue();
        result.TrayOnly = trayOnlyArg.getValue();
        result.NoTray = noTrayArg.getValue();
    }
    catch (TCLAP::ArgException& e)
    {
        std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
        result = CommandLine();
    }
    return result;
}

void RunSilentTray(TavrinTray* tray)
{
    TAV::Service::NetClient* client = TAV::Service::NetClient::GetInstance();
    bool connected = client->IsConnected(false, false);
    for (int check = 1; !connected && check < 21; ++check)
    {
        TAV::Thread::SleepMilliseconds(1000);
        client->Connect(false);
        connected = client->IsConnected(false, false);
    }
    if (tray->TrayIcon)
        tray->TrayIcon->setVisible(true);
    if (!client->IsConnected(false, false) && tray->TrayIcon)
        tray->TrayIcon->showMessage(QStringLiteral("Tavrin VR"), QStringLiteral("The Tavrin Service is not available"),
                                    QSystemTrayIcon::Critical, 10000);
    tray->ReleaseIdleService();
}

// A second start on the same HOME: the running utility owns the profiles,
// so this one ends without touching them. The exit status.
int TellAlreadyRunning(const CommandLine& options)
{
    const char* const text = "The Tavrin Configuration Utility is already running.";
    if (!options.FirmwarePath.empty())
    {
        // The firmware was not flashed: the run has failed.
        TavrinTray::PrintCommandLine(QStringLiteral("Tavrin VR"),
                                     QString::fromLatin1(text) + QStringLiteral(" The firmware was not changed."));
        return 1;
    }
    if (!options.TrayOnly)
    {
        // A silent start asks for nothing that the running one does not
        // already offer; a box at login would only be in the way.
        std::cerr << text << std::endl;
        return 0;
    }
    if (TavrinTray::RequestWindowFromRunningUtility())
        return 0;
    QMessageBox::information(nullptr, QStringLiteral("Tavrin VR"),
                             QString::fromLatin1(text) +
                                 QStringLiteral(" Use its window, or close it before starting the utility again."));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    TAV::ExceptionHandler* exceptionHandler = new TAV::ExceptionHandler();
    TAV::GUIExceptionListener* exceptionListener = new TAV::GUIExceptionListener();
    exceptionHandler->SetExceptionListener(exceptionListener, 0);
    {
        // The report folders sit under ~/Library, which a fresh home lacks.
        char library[TAV::ExceptionHandler::PathSize];
        TAV::GetUserLibraryDirectory(library, sizeof(library));
        ::mkdir(library, 0775);
    }
    exceptionHandler->SetPathsFromNames("Tavrin", "Configuration Utility", "Exception Report (%s).txt",
                                        "Exception Minidump (%s).mdmp");
    exceptionHandler->SetReportFlag(true);
    exceptionHandler->Enable(true);

    const CommandLine options = ParseCommandLine(argc, argv);
    TavrinApp::RendererName = QString::fromStdString(options.Renderer);

    // Qt sees none of our arguments; its platform comes from QT_QPA_PLATFORM.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication* application = new QApplication(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(TavrinAssets);

    // Held until the process ends: two utilities on one HOME would each
    // write their own copy of the profiles over the other's edits.
    TAV::InstanceLock instanceLock;
    const std::string lockPath = TavrinApp::InstanceLockPath().toLocal8Bit().toStdString();
    switch (instanceLock.Acquire(lockPath))
    {
    case TAV::InstanceLock::Acquired:
        break;
    case TAV::InstanceLock::HeldElsewhere:
    {
        const int code = TellAlreadyRunning(options);
        delete application;
        delete exceptionListener;
        delete exceptionHandler;
        return code;
    }
    case TAV::InstanceLock::Unavailable:
        // A read-only or missing home must not keep the utility from starting.
        std::cerr << "warning: no single-instance lock (" << instanceLock.GetError() << ")" << std::endl;
        break;
    }

    TAV::Service::NetClient::SetServicePort(static_cast<TAV::UInt16>(TavrinApp::ServicePortFromEnvironment()));

    tavInitParams initParams;
    std::memset(&initParams, 0, sizeof(initParams));
    TavrinApp::Tray = new TavrinTray(options.NoTray, initParams);
    TavrinTray* tray = TavrinApp::Tray;

    int exitCode = 0;
    if (!options.FirmwarePath.empty())
    {
        tray->SetCommandLineMode(QString::fromUtf8(options.FirmwarePath.c_str()));
        tray->SetCommandLineWaitSeconds(TavrinApp::FirmwareWaitSecondsFromEnvironment());
        tray->OnMenuConfigUtil();
        exitCode = tray->GetCommandLineExitCode();
    }
    else if (options.TrayOnly)
    {
        if (tray->TrayIcon)
            tray->TrayIcon->setVisible(true);
        tray->OnMenuConfigUtil();
    }
    else
    {
        RunSilentTray(tray);
    }

    delete tray;
    TavrinApp::Tray = nullptr;

    delete application;
    delete exceptionListener;
    delete exceptionHandler;
    return exitCode;
}
