// The tray object in-process, against the stand-in service as a process:
// the poll's disconnect handling and reconnect, the window request, the
// legacy pause, menus and icon, and command-line message routing; and the
// single-instance lock the start-up takes.

#include "AppTestSupport.h"
#include "RequestSegment.h"
#include "ZeroLock.h"
#include "StandInProcess.h"
#include "Support/TempFolder.h"

#include "ConfigWnd.h"
#include "InstanceLock.h"
#include "TavrinApp.h"
#include "TavrinTray.h"

#include "ServiceLink/TAV_NetClient.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Resources must be registered from the global namespace.
static void RegisterResources()
{
    Q_INIT_RESOURCE(TavrinAssets);
}

namespace {

// One QApplication for the whole executable, without a display of its own.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Trays of this program talk to no utility outside it.
        ::setenv("TAVRIN_WINDOW_REQUEST_KEY", AppTest::OwnWindowRequestKey().c_str(), 1);
        static int argc = 1;
        static char name[] = "ConfigUtilityTrayTests";
        static char* argv[] = {name, nullptr};
        App = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterResources();

        // A box nobody answers would block a test until its time-out: a box
        // still open at two checks in a row fails the test and is closed.
        Watchdog = new QTimer();
        QObject::connect(Watchdog, &QTimer::timeout, [this] {
            QMessageBox* open = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
            {
                QMessageBox* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible())
                    open = box;
            }
            if (open && open == LastSeen)
            {
                ADD_FAILURE() << "unexpected message box: " << open->windowTitle().toStdString() << ": "
                              << open->text().toStdString();
                open->reject();
                open = nullptr;
            }
            LastSeen = open;
        });
        Watchdog->start(3000);
    }
    void TearDown() override
    {
        delete Watchdog;
        delete App;
        App = nullptr;
    }
    QApplication* App = nullptr;
    QTimer* Watchdog = nullptr;
    QMessageBox* LastSeen = nullptr;
};

::testing::Environment* const Qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class ConfigUtilityTray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Home.Path.empty());
        const char* old = std::getenv("HOME");
        OldHome = old ? old : "";
        ::setenv("HOME", Home.Path.c_str(), 1);
        TavrinApp::Exiting = false;
    }

    void TearDown() override
    {
        delete Tray;
        Tray = nullptr;
        TavrinApp::Tray = nullptr;
        TavrinApp::Exiting = false;
        ::setenv("HOME", OldHome.c_str(), 1);
    }

    void MakeTray(bool createIcon, unsigned short port)
    {
        TAV::Service::NetClient::SetServicePort(port);
        tavInitParams params;
        std::memset(&params, 0, sizeof(params));
        Tray = new TavrinTray(createIcon, params);
        TavrinApp::Tray = Tray;
    }

    // Polls by hand (no events processed) until the condition holds.
    bool PollUntil(const std::function<bool()>& condition, int limitMs = 30000)
    {
        return AppTest::WaitFor([&] {
            Tray->OnPoll();
            return condition();
        }, limitMs, 50);
    }

    // Runs the main window through the tray; onOpen runs inside the window's loop.
    void RunWindow(const std::function<void(ConfigWnd*)>& onOpen)
    {
        QTimer::singleShot(50, [&] {
            ConfigWnd* window = TavrinApp::MainWindow;
            if (window)
            {
                onOpen(window);
                if (TavrinApp::MainWindow)
                    TavrinApp::MainWindow->close();
            }
        });
        Tray->OnMenuConfigUtil();
    }

    AppTest::TempHome Home;
    std::string OldHome;
    NetTest::StandInProcess Service;
    TavrinTray* Tray = nullptr;
};

TEST_F(ConfigUtilityTray, PollDebouncesALostServiceAndReconnects)
{
    ASSERT_TRUE(Service.Start());
    const unsigned short port = Service.Port;
    MakeTray(false, port);
    ASSERT_TRUE(PollUntil([this] { return Tray->HmdCount == 1; }));
    EXPECT_FALSE(Tray->Disconnected);
    EXPECT_FALSE(Tray->DisconnectPending);

    Service.Kill();
    // The first failed poll only marks the loss as pending.
    ASSERT_TRUE(PollUntil([this] { return Tray->DisconnectPending; }));
    EXPECT_EQ(Tray->HmdCount, 1);
    EXPECT_FALSE(Tray->Disconnected);
    // The second confirms it.
    Tray->OnPoll();
    EXPECT_EQ(Tray->HmdCount, 0);
    EXPECT_TRUE(Tray->Disconnected);
    EXPECT_FALSE(Tray->DisconnectPending);
    // Later failed polls change nothing more.
    Tray->OnPoll();
    EXPECT_TRUE(Tray->Disconnected);
    EXPECT_FALSE(Tray->DisconnectPending);

    NetTest::StandInProcess restarted;
    ASSERT_TRUE(AppTest::WaitFor([&] { return restarted.Start({}, port); }, 30000, 200));
    ASSERT_TRUE(PollUntil([this] { return Tray->HmdCount == 1 && !Tray->Disconnected; }));
    EXPECT_FALSE(Tray->DisconnectPending);
}

TEST_F(ConfigUtilityTray, StoppedServiceHoldsNoPollLongAndTheWindowStillCloses)
{
    ASSERT_TRUE(Service.Start());
    MakeTray(false, Service.Port);
    ASSERT_TRUE(PollUntil([this] { return Tray->HmdCount == 1; }));
    double longestPoll = 0.0;
    double closeTook = -1.0;
    RunWindow([&](ConfigWnd* window) {
        Tray->OnPoll(); // the window takes the headset
        ASSERT_TRUE(Service.Signal(SIGSTOP));
        for (int i = 0; i < 6; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            Tray->OnPoll();
            longestPoll = std::max(longestPoll, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const auto start = std::chrono::steady_clock::now();
        window->close();
        AppTest::WaitFor([&] {
            QCoreApplication::processEvents();
            Tray->OnPoll();
            return TavrinApp::MainWindow == nullptr || !TavrinApp::MainWindow->isVisible();
        }, 30000, 5);
        closeTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    Service.Signal(SIGCONT);
    // Generous bounds: the reply time-out alone is ten seconds.
    EXPECT_LT(longestPoll, 3.0);
    EXPECT_GE(closeTook, 0.0);
    EXPECT_LT(closeTook, 4.0);
}

TEST_F(ConfigUtilityTray, ServiceWithoutHeadsetReportsNoHmd)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(false, Service.Port);
    ASSERT_TRUE(PollUntil([this] { return !Tray->Disconnected && Tray->HmdCount == 0; }));
    EXPECT_TRUE(AppTest::WaitFor([this] { return Service.OutputContains("client authorised"); }, 10000));
}

TEST_F(ConfigUtilityTray, MenusAlwaysExistButTheIconOnlyWhenAsked)
{
    for (bool createIcon : {false, true})
    {
        SCOPED_TRACE(createIcon);
        MakeTray(createIcon, AppTest::UnusedPort());
        EXPECT_EQ(Tray->objectName(), QStringLiteral("TavrinTray"));
        QAction* config = Tray->findChild<QAction*>(QStringLiteral("MenuConfigUtil"));
        QAction* system = Tray->findChild<QAction*>(QStringLiteral("MenuSystem"));
        QAction* exitAction = Tray->findChild<QAction*>(QStringLiteral("MenuExit"));
        QMenu* profiles = Tray->findChild<QMenu*>(QStringLiteral("MenuProfiles"));
        ASSERT_TRUE(config && system && exitAction && profiles);
        EXPECT_EQ(config->text(), QStringLiteral("Configuration Utility"));
        EXPECT_EQ(system->text(), QStringLiteral("Vorn Display Mode"));
        EXPECT_EQ(exitAction->text(), QStringLiteral("Exit"));

        const QList<QAction*> entries = Tray->ContextMenu->actions();
        ASSERT_EQ(entries.size(), 4);
        EXPECT_EQ(entries[0], config);
        EXPECT_EQ(entries[1], system);
        EXPECT_TRUE(entries[2]->isSeparator());
        EXPECT_EQ(entries[3], exitAction);

        EXPECT_EQ(Tray->TrayIcon != nullptr, createIcon);
        if (createIcon)
        {
            EXPECT_EQ(Tray->TrayIcon->toolTip(), QStringLiteral("Tavrin"));
            EXPECT_EQ(Tray->TrayIcon->contextMenu(), Tray->ContextMenu);
            EXPECT_FALSE(Tray->TrayIcon->isVisible());
        }
        // Without an icon the entries are not connected: Exit does nothing.
        exitAction->trigger();
        EXPECT_EQ(TavrinApp::Exiting, createIcon);
        TavrinApp::Exiting = false;
        // quit() makes every later loop return at once until the application's
        // own loop has run; the real program ends here, the test goes on.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        delete Tray;
        Tray = nullptr;
        TavrinApp::Tray = nullptr;
    }
}

TEST_F(ConfigUtilityTray, CommandLineModeTurnsBoxesIntoConsoleLines)
{
    MakeTray(false, AppTest::UnusedPort());
    Tray->SetCommandLineMode(QStringLiteral("/tmp/image.tavf"));
    EXPECT_EQ(Tray->FirmwarePath, QStringLiteral("/tmp/image.tavf"));
    using Show = std::function<int(TavrinTray*, const QString&, const QString&)>;
    const auto buttons = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No);
    struct Case { Show show; const char* title; bool fails; } cases[] = {
        {[&](TavrinTray* t, const QString& a, const QString& b) { return t->ShowInformation(nullptr, a, b, buttons, QMessageBox::Yes); }, "Info", false},
        {[&](TavrinTray* t, const QString& a, const QString& b) { return t->ShowQuestion(nullptr, a, b, buttons, QMessageBox::Yes); }, "Question", false},
        {[&](TavrinTray* t, const QString& a, const QString& b) { return t->ShowWarning(nullptr, a, b, buttons, QMessageBox::Yes); }, "Warning", false},
        {[&](TavrinTray* t, const QString& a, const QString& b) { return t->ShowCritical(nullptr, a, b, buttons, QMessageBox::Yes); }, "Load Error", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        Tray->SetCommandLineResult(true);
        ::testing::internal::CaptureStdout();
        const int answer = c.show(Tray, QString::fromLatin1(c.title), QStringLiteral("File Open Failed"));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(out, std::string("[VornConfigUtil:CommandLine] ") + c.title + ": File Open Failed\n");
        EXPECT_EQ(Tray->GetCommandLineExitCode(), c.fails ? 1 : 0);
    }
}

TEST_F(ConfigUtilityTray, CommandLineRunEndsWhenNoHeadsetComes)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(false, Service.Port);
    Tray->SetCommandLineMode(QStringLiteral("/nonexistent/image.tavf"));
    Tray->SetCommandLineWaitSeconds(1);
    ::testing::internal::CaptureStdout();
    // Returns by itself once the wait is over.
    Tray->OnMenuConfigUtil();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(TavrinApp::MainWindow, nullptr);
    EXPECT_EQ(Tray->GetCommandLineExitCode(), 1);
    EXPECT_NE(out.find("[VornConfigUtil:CommandLine] Firmware Update: No headset"), std::string::npos) << out;
}

TEST_F(ConfigUtilityTray, ProfilesMenuListsUsersAndStoresTheChosenDefault)
{
    // Two users; the stand-in's headset has "bob" as its default.
    const std::string folder = Home.Path + "/.config/Tavrin";
    ::mkdir((Home.Path + "/.config").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/ProfileDB.json") << R"({
	"Tavrin Profile Version": 2,
	"Users": [{ "User": "alice", "Name": "Alice" }, { "User": "bob", "Name": "Bob" }],
	"TaggedData": [{
		"tags": [{ "Product": "VornZeph2" }, { "Serial": "STANDIN00001" }],
		"vals": { "DefaultUser": "bob" }
	}]
})";
    ASSERT_TRUE(Service.Start());
    MakeTray(false, Service.Port);
    ASSERT_TRUE(PollUntil([this] { return !Tray->Disconnected && Tray->HmdCount == 1; }));

    auto entries = [this] {
        std::vector<std::pair<std::string, bool>> list;
        for (QAction* a : Tray->ProfilesMenu->actions())
            list.emplace_back(a->text().toStdString(), a->isChecked());
        return list;
    };
    Tray->OnMenuProfiles();
    using Entries = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(entries(), (Entries{{"alice", false}, {"bob", true}}));
    EXPECT_TRUE(Tray->ExitAction->isEnabled());

    // Choosing alice makes her the headset's default user in the file.
    Tray->ProfilesMenu->actions()[0]->trigger();
    EXPECT_EQ(Tray->SelectedProfileIndex, 0);
    Tray->OnMenuProfiles();
    EXPECT_EQ(entries(), (Entries{{"alice", true}, {"bob", false}}));
    std::ifstream in(folder + "/ProfileDB.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"DefaultUser\":\t\"alice\""), std::string::npos) << text;
}

TEST_F(ConfigUtilityTray, ProfilesMenuWithoutUsersOffersDefault)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(false, Service.Port);
    Tray->OnMenuProfiles();
    const QList<QAction*> list = Tray->ProfilesMenu->actions();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->text(), QStringLiteral("Default"));
    EXPECT_TRUE(list[0]->isChecked());
    // Repeated opening rebuilds the menu instead of adding to it.
    Tray->OnMenuProfiles();
    EXPECT_EQ(Tray->ProfilesMenu->actions().size(), 1);
    EXPECT_EQ(Tray->ProfilesGroup->actions().size(), 1);
}

// With no key of its own the utility uses the fixed one every utility
// shares; a key from the environment must be one a segment can be named by.
TEST(ConfigUtilityWindowRequestKey, FromTheEnvironmentOrTheFixedOne)
{
    const char* fixed = TavrinTray::WindowRequestKey;
    EXPECT_STREQ(fixed, "{366F8BA9-6BCF-43F2-B33E-4C3BCD6465C8}");
    const std::string longest(128, 'k'), tooLong(129, 'k');
    struct Case { const char* Value; std::string Expected; } cases[] = {
        {nullptr, fixed},
        {"", fixed},
        {"{own-key-1}", "{own-key-1}"},
        {longest.c_str(), longest},
        {tooLong.c_str(), fixed},
        {"with space", fixed},
        {"tab\there", fixed},
        {"caf\xc3\xa9", fixed},
    };
    const char* const before = std::getenv("TAVRIN_WINDOW_REQUEST_KEY");
    const std::string saved = before ? before : "";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Value ? c.Value : "(unset)");
        if (c.Value)
            ::setenv("TAVRIN_WINDOW_REQUEST_KEY", c.Value, 1);
        else
            ::unsetenv("TAVRIN_WINDOW_REQUEST_KEY");
        EXPECT_EQ(TavrinApp::WindowRequestKeyFromEnvironment().toStdString(), c.Expected);
    }
    if (before)
        ::setenv("TAVRIN_WINDOW_REQUEST_KEY", saved.c_str(), 1);
    else
        ::unsetenv("TAVRIN_WINDOW_REQUEST_KEY");
}

TEST_F(ConfigUtilityTray, WindowRequestOpensTheWindowOnceAndClearsTheFlag)
{
    ASSERT_TRUE(Service.Start());
    MakeTray(false, Service.Port);
    // Nobody has made the segment yet.
    EXPECT_FALSE(Tray->RequestSegment.isAttached());

    // Another process creates the segment after start-up and sets the flag.
    AppTest::RequestSegment writer(TavrinApp::WindowRequestKeyFromEnvironment());
    ASSERT_TRUE(writer.Create()) << writer.Error();

    writer.SetFlag(1);
    Tray->OnPoll();
    EXPECT_TRUE(Tray->RequestSegment.isAttached());
    EXPECT_EQ(writer.Flag(), 0);

    // The queued call opens the window; a second request while it is open
    // neither opens another one nor leaves the flag set.
    ConfigWnd* opened = nullptr;
    bool secondWindow = false;
    QTimer::singleShot(50, [&] {
        opened = TavrinApp::MainWindow;
        if (!opened)
            return;
        EXPECT_TRUE(opened->isVisible());
        writer.SetFlag(1);
        Tray->OnPoll();
        EXPECT_EQ(writer.Flag(), 0);
        QTimer::singleShot(50, [&] {
            secondWindow = TavrinApp::MainWindow != opened;
            if (TavrinApp::MainWindow)
                TavrinApp::MainWindow->close();
        });
    });
    QTimer::singleShot(20000, [] {
        if (TavrinApp::MainWindow)
            TavrinApp::MainWindow->close();
    });
    ASSERT_TRUE(AppTest::WaitFor([&] {
        QCoreApplication::processEvents();
        return opened != nullptr && TavrinApp::MainWindow == nullptr;
    }, 30000, 5));
    EXPECT_FALSE(secondWindow);
}

// The names of a folder's entries made or removed while it is watched.
class FolderWatch
{
public:
    explicit FolderWatch(const std::string& path) : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (Fd >= 0 && ::inotify_add_watch(Fd, path.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
        {
            ::close(Fd);
            Fd = -1;
        }
    }
    ~FolderWatch()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool IsOpen() const { return Fd >= 0; }
    // Since the last call.
    std::vector<std::string> Changes()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(Fd, buf, sizeof(buf))) > 0)
            for (char* at = buf; at < buf + n;)
            {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
                names.push_back(e->len ? e->name : "");
                at += sizeof(inotify_event) + e->len;
            }
        return names;
    }

private:
    int Fd;
};

// A lock of the request key left at 0, as a lost race in Qt's own set-up
// leaves it, holds up neither the tray's start and polls nor a second
// start's request; and a poll that finds no segment makes nothing at all.
TEST_F(ConfigUtilityTray, ALockLeftAtZeroHoldsUpNoPollAndNoRequest)
{
    // Whatever Qt would make for the key lands in a temp folder of this test's own.
    AppTest::TempHome temp;
    ASSERT_FALSE(temp.Path.empty());
    TAV::Test::EnvScope tempFolder("TMPDIR", temp.Path.c_str());

    const QString key = TavrinApp::WindowRequestKeyFromEnvironment();
    FolderWatch watch(temp.Path);
    ASSERT_TRUE(watch.IsOpen());
    ASSERT_TRUE(Service.Start());

    // No segment, no lock: the start, its polls and a request touch no file.
    MakeTray(false, Service.Port);
    for (int i = 0; i < 3; ++i)
        Tray->OnPoll();
    EXPECT_FALSE(TavrinTray::RequestWindowFromRunningUtility());
    EXPECT_EQ(watch.Changes(), std::vector<std::string>());

    {
        AppTest::ZeroLock lock(key);
        ASSERT_TRUE(lock.IsHeld());
        watch.Changes();
        for (int i = 0; i < 3; ++i)
            Tray->OnPoll();
        EXPECT_FALSE(TavrinTray::RequestWindowFromRunningUtility());
        EXPECT_FALSE(Tray->RequestSegment.isAttached());
        EXPECT_EQ(watch.Changes(), std::vector<std::string>());
        EXPECT_EQ(lock.Value(), 0);
    }

    // The segment made, its lock held at 0: the request still goes through.
    AppTest::RequestSegment writer(key);
    ASSERT_TRUE(writer.Create()) << writer.Error();
    AppTest::ZeroLock held(key);
    ASSERT_TRUE(held.IsHeld());
    ASSERT_TRUE(TavrinTray::RequestWindowFromRunningUtility());
    EXPECT_EQ(writer.Flag(), 1);

    bool opened = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (TavrinApp::MainWindow)
        {
            opened = true;
            TavrinApp::MainWindow->close();
        }
    });
    closer.start(20);
    Tray->OnPoll();
    EXPECT_TRUE(Tray->RequestSegment.isAttached());
    EXPECT_EQ(writer.Flag(), 0);
    EXPECT_TRUE(AppTest::WaitFor([&] {
        QCoreApplication::processEvents();
        return opened && TavrinApp::MainWindow == nullptr;
    }, 30000, 5));
    closer.stop();

    // Closing waits on no lock either.
    delete Tray;
    Tray = nullptr;
    TavrinApp::Tray = nullptr;
    EXPECT_EQ(held.Value(), 0);
}

TEST_F(ConfigUtilityTray, LegacyPauseReleasesTheSensorsAndResumesOnlyWhenConfirmed)
{
    ASSERT_TRUE(Service.Start());
    MakeTray(false, Service.Port);
    ASSERT_TRUE(PollUntil([this] { return !Tray->Disconnected; }));

    RunWindow([this](ConfigWnd*) { Tray->PauseRequested = true; });
    EXPECT_TRUE(Tray->Paused);
    EXPECT_TRUE(Tray->SensorsReleased);
    EXPECT_TRUE(Tray->PauseRequested);
    EXPECT_TRUE(AppTest::WaitFor([this] {
        const std::string out = Service.GetOutput();
        const size_t first = out.find("signal SetBoolValue_1");
        return first != std::string::npos && out.find("signal SetBoolValue_1", first + 1) != std::string::npos;
    }, 10000)) << Service.GetOutput();
    // While paused the poll does nothing.
    Tray->HmdCount = 42;
    Tray->OnPoll();
    EXPECT_EQ(Tray->HmdCount, 42);

    // Answers the resume question with the given button.
    auto answer = [](QMessageBox::StandardButton button) {
        QTimer* timer = new QTimer();
        QObject::connect(timer, &QTimer::timeout, [timer, button] {
            for (QWidget* w : QApplication::topLevelWidgets())
            {
                QMessageBox* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible())
                {
                    EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm Service Resume"));
                    box->button(button)->click();
                    timer->stop();
                    timer->deleteLater();
                    return;
                }
            }
        });
        timer->start(20);
    };
    answer(QMessageBox::Cancel);
    EXPECT_FALSE(Tray->ConfirmServiceResume());
    EXPECT_TRUE(Tray->Paused);
    EXPECT_TRUE(Tray->PauseRequested);

    answer(QMessageBox::Yes);
    EXPECT_TRUE(Tray->ConfirmServiceResume());
    EXPECT_FALSE(Tray->Paused);
    EXPECT_FALSE(Tray->PauseRequested);
    EXPECT_FALSE(Tray->SensorsReleased);
    EXPECT_TRUE(PollUntil([this] { return !Tray->Disconnected && Tray->HmdCount == 1; }));
}

// ------------------------------------------------------------ single-instance lock

// Each lock opens the file anew, so two in one process meet as two processes do.
TEST(InstanceLockTest, OneHolderAtATimeAndReleasedWithTheHolder)
{
    AppTest::TempHome home;
    const std::string path = home.Path + "/ConfigUtility.lock";
    {
        TAV::InstanceLock first;
        ASSERT_EQ(first.Acquire(path), TAV::InstanceLock::Acquired) << first.GetError();
        TAV::InstanceLock second;
        EXPECT_EQ(second.Acquire(path), TAV::InstanceLock::HeldElsewhere);
        EXPECT_FALSE(second.IsHeld());
    }
    TAV::InstanceLock later;
    EXPECT_EQ(later.Acquire(path), TAV::InstanceLock::Acquired);
    // The file is only locked, never written.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(InstanceLockTest, UnusablePlacesAreReportedNotHeld)
{
    AppTest::TempHome home;
    ASSERT_EQ(::symlink("/etc/passwd", (home.Path + "/link.lock").c_str()), 0);
    const std::vector<std::string> paths = {"", home.Path + "/missing/ConfigUtility.lock", home.Path + "/link.lock"};
    for (const std::string& path : paths)
    {
        TAV::InstanceLock lock;
        EXPECT_EQ(lock.Acquire(path), TAV::InstanceLock::Unavailable) << path;
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_FALSE(lock.GetError().empty()) << path;
    }
}

TEST(InstanceLockTest, PathIsInTheConfigurationFolderWhichIsMadeWhenMissing)
{
    AppTest::TempHome home;
    const char* old = std::getenv("HOME");
    const std::string oldHome = old ? old : "";
    ::setenv("HOME", home.Path.c_str(), 1);
    const std::string path = TavrinApp::InstanceLockPath().toStdString();
    ::setenv("HOME", "", 1);
    const bool emptyWithoutHome = TavrinApp::InstanceLockPath().isEmpty();
    ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(path, home.Path + "/.config/Tavrin/ConfigUtility.lock");
    EXPECT_TRUE(AppTest::IsDirectory(home.Path + "/.config/Tavrin"));
    EXPECT_TRUE(emptyWithoutHome);
}

} // namespace
