#pragma once
// The embedded health-and-safety warning picture (a TGA file in memory).

namespace TAV { namespace CAPI { namespace GL {

extern const unsigned char HSWWarningImage[];
extern const int HSWWarningImageSize;

}}} // namespace TAV::CAPI::GL
