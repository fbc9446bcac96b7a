#pragma once
// The magnetometer calibration of one headset in "Devices.json": the newest
// "default" record read with its time, and a new record written in its place.
// While a calibration runs, the previous record is also kept in a side file
// so that a utility that dies midway does not lose it.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_String.h"

#include <ctime>

struct MagHeadset
{
    TAV::String Serial;
    TAV::String Product;
    int ProductId = 0; // signed 16-bit, as the HMD description gives it
};

// Records "Devices.json" in the user's configuration folder unless told otherwise.
bool LoadMagCalibration(const MagHeadset& headset, TAV::Matrix4f* matrix, time_t* time, const char* path = nullptr);
bool SaveMagCalibration(const MagHeadset& headset, const TAV::Matrix4f& matrix, time_t time,
                        const char* path = nullptr);

// The side file of the previous record (beside "Devices.json").
bool SavePreviousCalibration(const MagHeadset& headset, const TAV::Matrix4f& matrix, time_t time,
                             const char* path = nullptr);
bool LoadPreviousCalibration(const MagHeadset& headset, TAV::Matrix4f* matrix, time_t* time,
                             const char* path = nullptr);
void RemovePreviousCalibration(const char* path = nullptr);
TAV::String PreviousCalibrationPath(const char* path = nullptr);
