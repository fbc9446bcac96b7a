#pragma once
// The decisions of the firmware update that need no device: reading BCD
// versions, which question an install asks, whether an image fits the
// device that will take it, and when the out-of-date reminder is due.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>

struct FirmwareVersion
{
    int Major;
    int Minor;
};

// Image and sensor versions read alike: BCD high byte; the low byte as BCD,
// except that values up to 11 are taken whole.
FirmwareVersion DecodeFirmwareVersion(uint16_t version);

enum FirmwareQuestion
{
    FirmwareQuestion_Install,
    FirmwareQuestion_Downgrade,
    FirmwareQuestion_Reinstall,
};

// Without a sensor the installed version is unknown, so the install is never
// called a downgrade or a reinstall.
FirmwareQuestion ChooseFirmwareQuestion(bool sensorPresent, int installedMinor, int imageMinor);

// Whether an image for (vendor, product) belongs on a boot loader with these
// ids: images carry the sensor's product id, and bit 5 marks the generation
// in both the sensor's and the boot loader's ids.
bool ImageFitsBootLoader(uint16_t imageVendor, uint16_t imageProduct, uint16_t loaderVendor,
                         uint16_t loaderProduct);

// Below 2.12, as the headset reports it.
bool IsFirmwareOutOfDate(int major, int minor);

// A reminder is due when none was ever given or the last is over a day old.
bool FirmwareReminderDue(const QVariant& stored, const QDateTime& now);

// The text of the "Load Error" box for an image reader result (empty for
// success and unknown codes).
QString FirmwareLoadErrorText(int result);
