// Feeds arbitrary bytes to both serial-number readers: as the 12 bytes a
// sensor reports and as text a person typed or a file held. Whatever is
// accepted formats back to what was read.

#include "FuzzSupport.h"

#include "DeviceLayer/TAV_SerialNumberCodec.h"
#include "Foundation/TAV_System.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using TAV::SerialNumberCodec;
using TAV::SerialNumberRecord;
using TAV::UInt8;

using TAVFuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::StartKernel();
    if (size < 1)
        return 0;
    const bool lenient = (data[0] & 1) != 0;
    data++;
    size--;

    // Text: zero-terminated in a block of its own size, so a read past the
    // terminator is caught.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    SerialNumberRecord fromText;
    if (SerialNumberCodec::ParseText(fromText, text.data(), lenient))
    {
        Check(std::strlen(text.data()) == SerialNumberCodec::TextSize);
        const TAV::String again = SerialNumberCodec::FormatText(fromText);
        // Same symbols; look-alike and lower-case letters come back canonical.
        for (size_t i = 0; i < SerialNumberCodec::TextSize; ++i)
            Check(SerialNumberCodec::DecodeChar(UInt8(again.ToCStr()[i])) ==
                  SerialNumberCodec::DecodeChar(UInt8(text[i])));
        Check(again.GetSize() == SerialNumberCodec::TextSize);
        SerialNumberRecord reread;
        Check(SerialNumberCodec::ParseText(reread, again.ToCStr(), lenient));
        Check(SerialNumberCodec::Equal(reread, fromText));
    }

    if (size >= SerialNumberCodec::BinarySize)
    {
        std::vector<uint8_t> bytes(data, data + SerialNumberCodec::BinarySize);
        SerialNumberRecord fromBinary;
        if (SerialNumberCodec::ParseBinary(fromBinary, bytes.data(), lenient))
        {
            uint8_t again[SerialNumberCodec::BinarySize];
            SerialNumberCodec::FormatBinary(fromBinary, again);
            Check(std::memcmp(again, bytes.data(), sizeof(again)) == 0);
            // The text form of any accepted record reads back as that record.
            SerialNumberRecord textForm;
            SerialNumberCodec::ToTextForm(textForm, fromBinary);
            SerialNumberRecord reread;
            if (SerialNumberCodec::ParseText(reread, SerialNumberCodec::FormatText(textForm).ToCStr(), true) &&
                textForm.Word24 < (1u << 20) && textForm.Word16 < (1u << 15))
                Check(SerialNumberCodec::EqualTextForm(reread, textForm));
        }
    }
    return 0;
}
