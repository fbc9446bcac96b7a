// Starts the private server, then the application on it, in the C locale
// so number texts read the same everywhere; off-screen when no server runs.

#include "HMDViewTestEnvironment.h"

#include "HMDViewTestSupport.h"

#include <QApplication>
#include <QLocale>

#include <clocale>
#include <cstdlib>

namespace ViewTest {
namespace {

bool Started = false;

class ViewEnvironment : public ::testing::Environment
{
public:
    ViewEnvironment(const char* programName, void (*onServerStarted)())
        : ProgramName(programName), OnServerStarted(onServerStarted)
    {
    }
    void SetUp() override
    {
        Started = StartServer();
        if (Started && OnServerStarted)
            OnServerStarted();
        ::setenv("QT_QPA_PLATFORM", Started ? "xcb" : "offscreen", 1);
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(ProgramName), nullptr};
        App = new QApplication(argc, argv);
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        delete App;
        App = nullptr;
        StopServer();
    }

private:
    const char* ProgramName;
    void (*OnServerStarted)();
    QApplication* App = nullptr;
};

} // namespace

::testing::Environment* AddViewEnvironment(const char* programName, void (*onServerStarted)())
{
    return ::testing::AddGlobalTestEnvironment(new ViewEnvironment(programName, onServerStarted));
}

bool ServerStarted() { return Started; }

} // namespace ViewTest
