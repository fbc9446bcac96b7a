#pragma once
// The monitor identification block (EDID) of an X output: reading it through
// XRandR and decoding its 128-byte base block. The runtime compares the
// manufacturer and product codes to find the headset's output.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_Allocator.h"

struct _XDisplay;

namespace TAV {

struct EDIDTiming
{
    int Width;
    int Height;
    int Refresh; // Hz
};

struct EDIDDetailedTiming
{
    int  PixelClock;        // Hz
    int  HActive;
    int  HBlank;
    int  VActive;
    int  VBlank;
    int  HSyncOffset;
    int  HSyncWidth;
    int  VSyncOffset;
    int  VSyncWidth;
    int  WidthMM;
    int  HeightMM;
    int  HBorder;
    int  VBorder;
    int  Interlaced;
    int  StereoMode;        // 0 none, 1..6 the stereo codes
    int  SyncFlags;         // bits 4-0 of the flags byte
};

// Every field is set by Decode; values the block does not give are -1 or 0.
struct EDIDInfo : public NewOverrideBase
{
    unsigned ChecksumSum;   // byte sum modulo 256; 0 for a correct block
    char     Manufacturer[4];
    int      ProductCode;
    UInt32   SerialNumber;
    int      Week;
    int      Year;
    int      ModelYear;
    int      EdidVersion;
    int      EdidRevision;

    int      Digital;
    // Digital input
    int      BitDepth;
    int      Interface;
    int      RGB444;
    int      YCrCb444;
    int      YCrCb422;
    // Analog input
    double   VideoLevel;
    double   SyncLevel;
    double   TotalLevel;
    int      BlankToBlackSetup;
    int      SeparateSync;
    int      CompositeSync;
    int      SyncOnGreen;
    int      SerratedVSync;
    int      DisplayType;

    int      ScreenWidthMM;
    int      ScreenHeightMM;
    double   AspectRatio;   // height over width
    double   Gamma;

    int      DPMSStandby;
    int      DPMSSuspend;
    int      DPMSActiveOff;
    int      SRGBDefault;
    int      PreferredTimingMode;
    int      ContinuousTimings;

    double   RedX, RedY, GreenX, GreenY, BlueX, BlueY, WhiteX, WhiteY;

    EDIDTiming         EstablishedTimings[24];
    EDIDTiming         StandardTimings[8];
    EDIDDetailedTiming DetailedTimings[4];
    int                DetailedTimingCount;

    char     SerialText[14];
    char     MonitorName[14];
    char     DescriptorText[14];
};

namespace EDID {

enum { BlockSize = 128 };

// EDID of one XRandR output, decoded from its base block; null when the
// output has no usable EDID. The receiver deletes the record.
EDIDInfo* Read(_XDisplay* display, unsigned long output);

// Whole raw bytes of an output property of type INTEGER, format 8; null
// otherwise. The buffer comes from the SDK allocator: free it with
// FreeProperty.
UInt8* ReadProperty(_XDisplay* display, unsigned long output, unsigned long property,
                    int* lengthOut);
void   FreeProperty(UInt8* buffer);

// Decodes a base block; null when fewer than 128 bytes are given, the
// 8-byte header is wrong or the SDK allocator is not installed. The checksum is recorded, not enforced.
EDIDInfo* Decode(const UInt8* block, UPInt size = BlockSize);

} // namespace EDID
} // namespace TAV
