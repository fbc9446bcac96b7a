#pragma once
// Device and message type codes of the device layer and its fixed settings.

#include "Foundation/TAV_Types.h"

namespace TAV {

enum DeviceType
{
    Device_None = 0,
    Device_Manager = 1,
    Device_Sensor = 2,
    Device_LatencyTester = 3,
    Device_BootLoader = 4,
    Device_TrackerBootLoader = 100,
    Device_All = 255, // enumeration filter only
};

enum MessageType
{
    Message_None = 0,
    Message_DeviceAdded = 256,
    Message_DeviceRemoved = 257,
    Message_BodyFrame = 512,
    Message_CameraFrame = 513,
    Message_PixelRead = 514,
    Message_LatencyTestSamples = 768,
    Message_LatencyTestColorDetected = 769,
    Message_LatencyTestStarted = 770,
    Message_LatencyTestEvent = 771,
};

// The headset maker's USB vendor id, shared by every device it makes.
const UInt16 Device_VendorId = 0x35D2;

// Manufacturer text the device manager reports for itself.
extern const char* const Device_ManufacturerName;

} // namespace TAV
