/*
 * Helpers for the firmware update that work only on ids, version words, stored dates and result
 * codes, with no device access.
 */
#include "FirmwareCheck.h"

#include "DeviceLayer/TAV_FirmwareImage.h"

namespace {

const uint16_t GenerationBit = 0x20;

bool IsSensorProduct(uint16_t product)
{
    return product == 0x0001 || product == 0x0010 || product == 0x0021 || product == 0x0031;
}

} // namespace

FirmwareVersion DecodeFirmwareVersion(uint16_t version)
{
    FirmwareVersion result;
    result.Major = DecodeBcdByte(uint8_t(version >> 8));
    // Words up to 11 have a zero high byte and keep their low value whole, so 0x000B gives 0.11.
    // 0x0212 decodes both bytes as BCD, giving 2.12.
    result.Minor = version <= 11 ? int(version) : DecodeBcdByte(uint8_t(version & 0xFF));
    return result;
}

FirmwareQuestion ChooseFirmwareQuestion(bool sensorPresent, int installedMinor, int imageMinor)
{
    if (!sensorPresent || installedMinor < imageMinor)
        return FirmwareQuestion_Install;
    // Only minors are compared: with an image minor of 12, an installed 11 asks Install, 13 asks
    // Downgrade and 12 asks Reinstall.
    return installedMinor > imageMinor ? FirmwareQuestion_Downgrade : FirmwareQuestion_Reinstall;
}

bool ImageFitsBootLoader(uint16_t imageVendor, uint16_t imageProduct, uint16_t loaderVendor,
                         uint16_t loaderProduct)
{
    // The vendors must match, the image must carry a sensor product id, and both ids must agree in
    // the generation bit.
    return imageVendor == loaderVendor && IsSensorProduct(imageProduct) &&
           (imageProduct & GenerationBit) == (loaderProduct & GenerationBit);
}

bool IsFirmwareOutOfDate(int major, int minor)
{
    // 2.11 and every 1.x are out of date; 2.12 and 3.0 are not.
    return major < 2 || (major == 2 && minor <= 11);
}

bool FirmwareReminderDue(const QVariant& stored, const QDateTime& now)
{
    if (!stored.isValid())
        return true;
    const QDateTime last = stored.toDateTime();
    // An unreadable value counts as never reminded; one from the future waits.
    if (!last.isValid())
        return true;
    // The comparison is strict, so a reminder given exactly one day before now is not yet due.
    return last < now.addDays(-1);
}

QString FirmwareLoadErrorText(int result)
{
    switch (result)
    {
    case FirmwareImage_OpenFailed: return QStringLiteral("File Open Failed");
    case FirmwareImage_WriteFailed: return QStringLiteral("Write Failed");
    case FirmwareImage_ShortRead: return QStringLiteral("Read Failed");
    case FirmwareImage_BadMagic: return QStringLiteral("Not a valid Tavrin firmware file.");
    case FirmwareImage_LengthMismatch: return QStringLiteral("Truncated File");
    case FirmwareImage_Corrupt: return QStringLiteral("File Corruption");
    case FirmwareImage_OutOfMemory: return QStringLiteral("Alloc Failed");
    default: return QString();
    }
}
