// The reader against the segments the stand-in tracking service publishes
// from its own process while it keeps rewriting them.

#include "TrackingTestSupport.h"

#include "Support/StandInProcess.h"

#include "Foundation/TAV_SharedMemory.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"
#include "ServiceLink/TAV_NetClient.h"
#include "ServiceLink/TAV_Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace TAV;
using TAV::Service::HmdCreateInfo;
using TAV::Service::NetClient;

namespace {

// Opens an existing segment by name, read-only and at least the given size. OpenOnly fails instead
// of creating a segment, and callers check the returned pointer for null.
Ptr<SharedMemory> MapReadOnly(const String& name, int bytes)
{
    SharedMemoryOpenParams params;
    params.GlobalName = name.ToCStr();
    params.MinSizeBytes = bytes;
    params.OpenMode = SharedMemoryOpenParams::OpenMode_OpenOnly;
    params.AccessMode = SharedMemoryOpenParams::AccessMode_ReadOnly;
    return SharedMemoryFactory::GetInstance()->Open(params);
}

} // namespace

TEST(TrackingStandIn, EverySampleFromTheServiceIsWhole)
{
    Net::LocalSDKVersion = Net::SDKVersion::RecordDefault();
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start({"--quiet"}));
    // The client must be pointed at the port the service process reports before it connects.
    NetClient::SetServicePort(service.Port);
    NetClient* client = NetClient::GetInstance();
    ASSERT_TRUE(client->Connect(true));
    HmdCreateInfo create;
    // Creating the HMD returns the names of the tracking and camera segments the service keeps
    // rewriting; the test requires a NetId other than -1.
    ASSERT_TRUE(client->Hmd_Create(0, &create));
    ASSERT_NE(create.NetId, -1);

    Ptr<SharedMemory> hmd = MapReadOnly(create.TrackingStateSharedName, TrackingSegmentMinBytes);
    Ptr<SharedMemory> camera = MapReadOnly(create.CameraStateSharedName, CameraSegmentMinBytes);
    ASSERT_TRUE(hmd.GetPtr() && camera.GetPtr());
    TrackingStateReader reader;
    ASSERT_TRUE(reader.SetSources(hmd->GetData(), std::size_t(hmd->GetSize()), camera->GetData(),
                                  std::size_t(camera->GetSize())));
    // The same mapping is also read raw, so each direct copy can be checked beside the reader's
    // prediction.
    const auto* record = static_cast<const Vision::CombinedHmdUpdater*>(hmd->GetData());

    // Read without pause until the service has rewritten the record many times.
    const SInt32 first = __atomic_load_n(&record->SensorState.UpdateEnd, __ATOMIC_ACQUIRE);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int reads = 0;
    while (__atomic_load_n(&record->SensorState.UpdateEnd, __ATOMIC_ACQUIRE) - first < 100 &&
           std::chrono::steady_clock::now() < limit)
    {
        Vision::LocklessSensorState s;
        ASSERT_TRUE(record->SensorState.TryGetState(s));
        // The service mirrors the sample time and the turn rate into the raw data.
        ASSERT_EQ(s.WorldFromImu.TimeInSeconds, s.RawSensorData.TimeInSeconds);
        ASSERT_EQ(s.RawSensorData.Gyro, Vector3f(s.WorldFromImu.AngularVelocity));
        ASSERT_NEAR(s.WorldFromImu.ThePose.Rotation.Length(), 1.0, 1e-9);

        TrackingState out;
        // Predicting 0.01 s past the sample must still give the full status and a unit-length
        // rotation.
        ASSERT_TRUE(reader.PredictStateAtTime(out, s.WorldFromImu.TimeInSeconds + 0.01));
        ASSERT_EQ(out.Status, 0xA7u);
        ASSERT_EQ(out.Head.AngularVelocity, out.Sensors.Gyro);
        ASSERT_NEAR(out.Head.ThePose.Rotation.Length(), 1.0f, 1e-5f);
        ASSERT_TRUE(TrackingTest::VecNear(Vector3f(0, 0, -1.2f), out.Camera.Translation, 1e-6f));
        ++reads;
    }
    EXPECT_GE(__atomic_load_n(&record->SensorState.UpdateEnd, __ATOMIC_ACQUIRE) - first, 100)
        << "the service stopped writing";
    EXPECT_GT(reads, 0);

    // Both mappings are dropped before the HMD is released and the client disconnects.
    hmd.Clear();
    camera.Clear();
    client->Hmd_Release(create.NetId);
    client->Disconnect();
}
