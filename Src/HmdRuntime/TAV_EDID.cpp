/*
 * Reads a display's EDID through XRandR and decodes its base block. Read tries two output property
 * names under an X error trap, and ReadProperty copies the byte blob into an Allocator buffer.
 * Decode turns the first block into a new EDIDInfo that the caller owns. It takes every field from
 * fixed byte offsets and bit fields, using the lookup tables here for coded values. Timings come
 * from the established bitmap, the eight standard slots and four 18-byte descriptors.
 */
#include "HmdRuntime/TAV_EDID.h"

#include "HmdRuntime/TAV_Linux_Display.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>

namespace TAV {
namespace EDID {

namespace {

// Largest EDID there can be: 256 blocks.
const long MaxPropertyBytes = 256 * BlockSize;

// Decode rejects any input that does not start with these eight bytes.
const UInt8 Header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Established timings, byte 35 bit 0 first; zero entries have no standard mode.
const EDIDTiming EstablishedModes[24] = {
    {800, 600, 60},  {800, 600, 56},  {640, 480, 75},  {640, 480, 72},
    {640, 480, 67},  {640, 480, 60},  {720, 400, 88},  {720, 400, 70},
    {1280, 1024, 75}, {1024, 768, 75}, {1024, 768, 70}, {1024, 768, 60},
    {1024, 768, 87}, {832, 624, 75},  {800, 600, 75},  {800, 600, 72},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1152, 870, 75},
};

const int BitDepths[8] = {-1, 6, 8, 10, 12, 14, 16, -1};

// Indexed by bits 6..5 of byte 20 on analog inputs; each row holds the video, sync and total
// level, in that order.
const double SignalLevels[4][3] = {
    {0.7, 0.3, 1.0}, {0.714, 0.286, 1.0}, {1.0, 0.4, 1.4}, {0.7, 0.0, 0.7}};

const int DisplayTypes[4] = {1, 2, 3, 0};

// Indexed by a three-bit value built from bits 6, 5 and 0 of a detailed timing's byte 17.
const int StereoModes[8] = {0, 0, 1, 2, 3, 4, 5, 6};

inline int Bit(UInt8 byte, int bit) { return (byte >> bit) & 1; }

// Copies bytes 5..17, at most 13 characters, stopping at a newline and turning NULs into spaces,
// so out needs room for 14 with the terminator.
void CopyDescriptorText(char out[14], const UInt8* descriptor)
{
    int n = 0;
    for (int i = 5; i < 18; ++i)
    {
        char c = char(descriptor[i]);
        if (c == '\n')
            break;
        out[n++] = (c == '\0') ? ' ' : c;
    }
    out[n] = '\0';
}

void DecodeDetailedTiming(EDIDDetailedTiming& t, const UInt8* d)
{
    // Each field joins a low byte with a nibble or bit pair of a shared byte. E.g. d[0]=0x0C,
    // d[1]=0x2D is 11532 units of 10 kHz, 115320000 Hz, and d[2]=0x80 with d[4]=0x70 gives HActive
    // 0x780 = 1920.
    t.PixelClock  = (d[0] | (d[1] << 8)) * 10000;
    t.HActive     = d[2] | ((d[4] & 0xF0) << 4);
    t.HBlank      = d[3] | ((d[4] & 0x0F) << 8);
    t.VActive     = d[5] | ((d[7] & 0xF0) << 4);
    t.VBlank      = d[6] | ((d[7] & 0x0F) << 8);
    t.HSyncOffset = d[8] | ((d[11] & 0xC0) << 2);
    t.HSyncWidth  = d[9] | ((d[11] & 0x30) << 4);
    t.VSyncOffset = (d[10] >> 4) | ((d[11] & 0x0C) << 2);
    t.VSyncWidth  = (d[10] & 0x0F) | ((d[11] & 0x03) << 4);
    t.WidthMM     = d[12] | ((d[14] & 0xF0) << 4);
    t.HeightMM    = d[13] | ((d[14] & 0x0F) << 8);
    t.HBorder     = d[15];
    t.VBorder     = d[16];
    t.Interlaced  = Bit(d[17], 7);
    // Bits 6..5 become index bits 2..1 and bit 0 stays in place; e.g. byte 0x20 gives index 2.
    t.StereoMode  = StereoModes[((d[17] >> 4) & 0x6) | (d[17] & 0x1)];
    t.SyncFlags   = d[17] & 0x1F;
}

double Chroma(UInt8 high, UInt8 lowBits, int shift)
{
    // A ten-bit value over 1024; e.g. high byte 0xA0 with low bits 01 gives 641/1024, about 0.626.
    return double((int(high) << 2) | ((lowBits >> shift) & 0x3)) / 1024.0;
}

} // namespace

EDIDInfo* Decode(const UInt8* block, UPInt size)
{
    if (!block || size < UPInt(BlockSize))
        return nullptr;

    // Only the first block is summed. The low byte is kept in ChecksumSum; the EDID standard makes
    // it 0 for an intact block.
    unsigned sum = 0;
    for (int i = 0; i < BlockSize; ++i)
        sum += block[i];

    if (std::memcmp(block, Header, sizeof(Header)) != 0)
        return nullptr;

    EDIDInfo* info = new EDIDInfo;
    if (!info)
        return nullptr;
    // Zeroing first leaves every field not set below at zero, such as the analog levels of a
    // digital display.
    std::memset(static_cast<void*>(info), 0, sizeof(EDIDInfo));
    const UInt8* b = block;

    info->ChecksumSum = sum & 0xFF;

    const unsigned maker = (unsigned(b[8]) << 8) | b[9];
    // Three five-bit letters, with 1 meaning 'A'; e.g. 0x0421 gives "AAA".
    info->Manufacturer[0] = char(((maker >> 10) & 0x1F) + 64);
    info->Manufacturer[1] = char(((maker >> 5) & 0x1F) + 64);
    info->Manufacturer[2] = char((maker & 0x1F) + 64);
    info->Manufacturer[3] = '\0';
    info->ProductCode  = b[10] | (b[11] << 8);
    info->SerialNumber = UInt32(b[12]) | (UInt32(b[13]) << 8) | (UInt32(b[14]) << 16) |
                         (UInt32(b[15]) << 24);

    // Week 0 means only a year is given, and week 255 turns byte 17 into a model year. Unknown
    // parts are -1, and years count from 1990, e.g. 30 gives 2020.
    if (b[16] == 0)
    {
        info->Week = -1;
        info->Year = b[17] + 1990;
        info->ModelYear = -1;
    }
    else if (b[16] == 255)
    {
        info->Week = -1;
        info->Year = -1;
        info->ModelYear = b[17] + 1990;
    }
    else
    {
        info->Week = b[16];
        info->Year = b[17] + 1990;
        info->ModelYear = -1;
    }
    info->EdidVersion  = b[18];
    info->EdidRevision = b[19];

    // Basic display parameters.
    info->Digital = Bit(b[20], 7);
    if (info->Digital)
    {
        info->BitDepth  = BitDepths[(b[20] >> 4) & 0x7];
        info->Interface = (b[20] & 0xF) <= 5 ? (b[20] & 0xF) : 0;
        info->RGB444    = 1;
        info->YCrCb444  = Bit(b[24], 3);
        info->YCrCb422  = Bit(b[24], 4);
    }
    else
    {
        const double* levels = SignalLevels[(b[20] >> 5) & 0x3];
        info->VideoLevel = levels[0];
        info->SyncLevel  = levels[1];
        info->TotalLevel = levels[2];
        info->BlankToBlackSetup = Bit(b[20], 4);
        info->SeparateSync      = Bit(b[20], 3);
        info->CompositeSync     = Bit(b[20], 2);
        info->SyncOnGreen       = Bit(b[20], 1);
        info->SerratedVSync     = Bit(b[20], 0);
        info->DisplayType = DisplayTypes[(b[24] >> 3) & 0x3];
    }

    if (b[21] && b[22])
    {
        // Both bytes set give the size in centimetres, stored as millimetres. With one of them
        // zero, the size is -1 and the other byte gives a ratio: b[21]=79 yields 100/178, about
        // 0.56, and b[22]=79 yields 1.78. Both zero gives -1.
        info->ScreenWidthMM  = b[21] * 10;
        info->ScreenHeightMM = b[22] * 10;
        info->AspectRatio = 0.0;
    }
    else
    {
        info->ScreenWidthMM  = -1;
        info->ScreenHeightMM = -1;
        if (b[21])
            info->AspectRatio = 100.0 / (b[21] + 99);
        else if (b[22])
            info->AspectRatio = (b[22] + 99) / 100.0;
        else
            info->AspectRatio = -1.0;
    }
    // Byte 23 stores gamma*100-100, e.g. 120 gives 2.2; 255 means no value and gives -1.
    info->Gamma = (b[23] == 255) ? -1.0 : (b[23] + 100) / 100.0;

    info->DPMSStandby   = Bit(b[24], 7);
    info->DPMSSuspend   = Bit(b[24], 6);
    info->DPMSActiveOff = Bit(b[24], 5);
    info->SRGBDefault         = Bit(b[24], 2);
    info->PreferredTimingMode = Bit(b[24], 1);
    info->ContinuousTimings   = Bit(b[24], 0);

    // Chromaticity: high eight bits in 27..34, low two bits packed in 25 and 26.
    info->RedX   = Chroma(b[27], b[25], 6);
    info->RedY   = Chroma(b[28], b[25], 4);
    info->GreenX = Chroma(b[29], b[25], 2);
    info->GreenY = Chroma(b[30], b[25], 0);
    info->BlueX  = Chroma(b[31], b[26], 6);
    info->BlueY  = Chroma(b[32], b[26], 4);
    info->WhiteX = Chroma(b[33], b[26], 2);
    info->WhiteY = Chroma(b[34], b[26], 0);

    int established = 0;
    for (int i = 0; i < 24; ++i)
    {
        // Bit i of bytes 35..37 selects entry i. Zero-size entries are skipped, and matches are
        // packed from slot 0 up.
        if (Bit(b[35 + i / 8], i % 8) && EstablishedModes[i].Width != 0)
            info->EstablishedTimings[established++] = EstablishedModes[i];
    }

    for (int i = 0; i < 8; ++i)
    {
        const UInt8 first = b[38 + 2 * i];
        const UInt8 second = b[39 + 2 * i];
        // A pair with either byte equal to 1 is skipped and stays zeroed. Otherwise width is
        // (first+31)*8, the top two bits of the second byte pick the aspect, and its low six bits
        // add to 60 Hz; e.g. 0x81, 0x00 gives 1280 x 800 at 60.
        if (first == 1 || second == 1)
            continue;
        EDIDTiming& t = info->StandardTimings[i];
        t.Width = (first + 31) * 8;
        switch (second >> 6)
        {
        case 0: t.Height = t.Width * 10 / 16; break;
        case 1: t.Height = t.Width * 3 / 4; break;
        case 2: t.Height = t.Width * 4 / 5; break;
        default: t.Height = t.Width * 9 / 16; break;
        }
        t.Refresh = (second & 63) + 60;
    }

    for (int i = 0; i < 4; ++i)
    {
        const UInt8* d = b + 54 + 18 * i;
        // A nonzero pixel clock marks a detailed timing, filled in order. Otherwise byte 3 is the
        // descriptor tag, and only the serial, name and text tags are kept.
        if (d[0] != 0 || d[1] != 0)
        {
            DecodeDetailedTiming(info->DetailedTimings[info->DetailedTimingCount++], d);
            continue;
        }
        switch (d[3])
        {
        case 0xFF: CopyDescriptorText(info->SerialText, d); break;
        case 0xFC: CopyDescriptorText(info->MonitorName, d); break;
        case 0xFE: CopyDescriptorText(info->DescriptorText, d); break;
        default: break;
        }
    }
    return info;
}

UInt8* ReadProperty(_XDisplay* display, unsigned long output, unsigned long property,
                    int* lengthOut)
{
    if (lengthOut)
        *lengthOut = 0;
    if (!display)
        return nullptr;

    // Ask for 100 units first; a longer property is read again whole, so
    // blobs of four or more blocks are not cut short.
    long units = 100;
    // XRRGetOutputProperty lengths count 32-bit units, so the first pass asks for 400 bytes. E.g.
    // a 512-byte blob returns 400 bytes with 112 after, and the second pass asks for (512+3)/4 =
    // 128 units.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long items = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        const int status = XRRGetOutputProperty(display, output, property, 0, units, False,
                                                False, AnyPropertyType, &actualType,
                                                &actualFormat, &items, &bytesAfter, &data);
        if (status != Success)
        {
            if (data)
                XFree(data);
            return nullptr;
        }
        // Only 8-bit INTEGER data is accepted. Any other type, data still cut short on the second
        // pass, or data beyond MaxPropertyBytes yields null.
        const bool accepted = data && actualType == XA_INTEGER && actualFormat == 8;
        if (accepted && bytesAfter > 0 && attempt == 0 &&
            long(items + bytesAfter) <= MaxPropertyBytes)
        {
            units = long((items + bytesAfter + 3) / 4);
            XFree(data);
            continue;
        }
        UInt8* result = nullptr;
        if (accepted && bytesAfter == 0 && items > 0)
        {
            // The copy belongs to the caller and goes back through FreeProperty.
            Allocator* allocator = Allocator::GetInstance();
            result = allocator ? static_cast<UInt8*>(allocator->Alloc(items)) : nullptr;
            if (result)
            {
                std::memcpy(result, data, items);
                if (lengthOut)
                    *lengthOut = int(items);
            }
        }
        if (data)
            XFree(data);
        return result;
    }
    return nullptr;
}

void FreeProperty(UInt8* buffer)
{
    if (!buffer)
        return;
    if (Allocator* allocator = Allocator::GetInstance())
        allocator->Free(buffer);
}

EDIDInfo* Read(_XDisplay* display, unsigned long output)
{
    if (!display)
        return nullptr;

    // The output may vanish while we look at it; that must not end the process.
    Display::ScopedXErrorTrap trap(display);

    int length = 0;
    UInt8* bytes = nullptr;
    const char* names[2] = {"EDID", "EDID_DATA"};
    // "EDID" is tried first, and "EDID_DATA" only when it yields nothing.
    for (const char* name : names)
    {
        const Atom atom = XInternAtom(display, name, False);
        bytes = ReadProperty(display, output, atom, &length);
        if (bytes)
            break;
    }
    if (!bytes)
        return nullptr;

    EDIDInfo* info = nullptr;
    // A blob that is not a whole number of blocks is freed without decoding, and null is returned.
    if (length > 0 && length % BlockSize == 0)
        info = Decode(bytes, UPInt(length));
    FreeProperty(bytes);
    return info;
}

} // namespace EDID
} // namespace TAV
