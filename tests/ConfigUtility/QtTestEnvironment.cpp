// One QApplication for a whole test program, in the C locale so number
// texts read the same everywhere. Off-screen unless a platform is asked for.
// The program's trays use a window-request key of their own, so a utility
// running beside the tests neither answers nor sends their requests.

#include "AppTestSupport.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TAVRIN_WINDOW_REQUEST_KEY", AppTest::OwnWindowRequestKey().c_str(), 1);
        static int argc = 1;
        static char name[] = "ConfigUtilityTests";
        static char* argv[] = {name, nullptr};
        App = new QApplication(argc, argv);
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        delete App;
        App = nullptr;
    }

private:
    QApplication* App = nullptr;
};

::testing::Environment* const Registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
