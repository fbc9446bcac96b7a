#pragma once
// The main window against the stand-in service with the headset's USB
// devices simulated behind the device layer's hidraw seam and a fake
// libudev: the fixture of everything that takes exclusive device access.

#include "ConfigWndTestSupport.h"

#include "HIDSimulator.h"

#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

namespace WindowTest {

class SimulatedUsbTest : public ConfigWndTest
{
protected:
    void SetUp() override
    {
        ConfigWndTest::SetUp();
        ASSERT_TRUE(Udev.IsLoaded());
        Udev.Reset();
        TAV::Linux::UnloadUDEVSymbolsForTesting();
        TAV::Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_PATH, nullptr);
    }

    void TearDown() override
    {
        ConfigWndTest::TearDown();
        TAV::Linux::UnloadUDEVSymbolsForTesting();
        TAV::Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    // Everything handed back: no local kernel, the service link resumed and
    // connected, the service's release values as they were before.
    void ExpectAccessGivenBack()
    {
        EXPECT_FALSE(Window->HasExclusiveAccess());
        EXPECT_EQ(Window->GetDeviceManager(), nullptr);
        EXPECT_EQ(Window->GetBootLoader(), nullptr);
        EXPECT_EQ(Window->GetSensor(), nullptr);
        EXPECT_FALSE(Tray->Paused);
        EXPECT_FALSE(Tray->SensorsReleased);
        EXPECT_TRUE(Tray->ExitAction->isEnabled());
        EXPECT_TRUE(Tray->ProfilesMenu->isEnabled());
        EXPECT_TRUE(Tray->DisplayModeAction->isEnabled());
        TAV::Service::NetClient* client = TAV::Service::NetClient::GetInstance();
        ASSERT_TRUE(client->IsConnected(false, false));
        EXPECT_TRUE(client->GetBoolValue(-1, "ReleaseLegacySensors", false));
        EXPECT_FALSE(client->GetBoolValue(-1, "ReleaseZeph2Sensors", true));
    }

    std::vector<std::string> Titles(const ModalAnswerer& answerer)
    {
        std::vector<std::string> out;
        for (const auto& box : answerer.Boxes)
            out.push_back(box.Title);
        return out;
    }

    FakeUdevLibrary Udev{TAV_FAKE_UDEV_PATH};
    HIDSimulator Sim;
};

} // namespace WindowTest
