/*
 * Holds the service link's network session with its RPC plug-in on a worker thread, and the rules
 * both ends share: which property keys go to the service, and the fixed field order of the HMD
 * description on the wire. The destructor waits until no RPC caller is left before it detaches and
 * frees the session and the plug-in.
 */
#include "ServiceLink/TAV_NetSessionCommon.h"

#include <cstring>

namespace TAV { namespace Service {

// Rows are indexed by PropertyAccessKind; a row whose first entry is empty holds no keys, so for
// those kinds only the "server:" prefix can mark a service key.
const char* const ServiceKeyTable[Property_KindCount][10] = {
    {"CameraSerial", "CameraUUID", ""},
    {"ReleaseZeph2Sensors", "ReleaseLegacySensors", ""},
    {""},
    {"CenterPupilDepth", "LoggingMask", ""},
    {"NeckModelVector3f", ""},
    {""},
    {"ReleaseZeph2Sensors", "ReleaseLegacySensors", ""},
    {""},
    {"CenterPupilDepth", "LoggingMask", ""},
    {"NeckModelVector3f", ""},
};

const char* const ServerKeyPrefix = "server:";

NetSessionCommon::NetSessionCommon()
    : Thread(128 * 1024, -1), Terminated(false), pNetSession(new Net::Session()), pRPC(new Net::Plugins::RPC1())
{
    // Registering the plug-in as a listener is what routes the session's packets into the RPC
    // plug-in.
    pNetSession->AddListener(pRPC);
}

NetSessionCommon::~NetSessionCommon()
{
    // A caller still inside a call may be reading the session's sockets.
    if (pRPC)
    {
        // Cancelling first wakes callers blocked in a call, so the count below can reach zero
        // instead of waiting out their time-outs.
        pRPC->CancelCalls();
        while (pRPC->GetCallerCount() > 0)
            Thread::SleepMilliseconds(1);
    }
    // The listener is removed before either object is deleted, so the session never holds a
    // pointer to a freed plug-in.
    if (pNetSession && pRPC)
        pNetSession->RemoveListener(pRPC);
    delete pNetSession;
    delete pRPC;
}

bool NetSessionCommon::IsServiceKey(int kind, const char* key)
{
    if (!key)
        return false;
    if (kind >= 0 && kind < Property_KindCount)
    {
        // The scan stops at the first null or empty entry, or after ten entries.
        for (const char* const* row = ServiceKeyTable[kind]; row < ServiceKeyTable[kind] + 10 && *row && **row; ++row)
            if (std::strcmp(*row, key) == 0)
                return true;
    }
    // Any key starting with "server:" counts as a service key whatever the kind, and so does a key
    // matching the kind's row.
    return std::strncmp(key, ServerKeyPrefix, std::strlen(ServerKeyPrefix)) == 0;
}

const char* NetSessionCommon::StripServerPrefix(const char* key)
{
    if (!key)
        return key;
    const UPInt n = std::strlen(ServerKeyPrefix);
    // "server:Foo" yields a pointer to "Foo" inside the same string; a key without the prefix is
    // returned unchanged.
    return std::strncmp(key, ServerKeyPrefix, n) == 0 ? key + n : key;
}

bool NetSessionCommon::StreamInt32(bool write, Net::BitStream& stream, SInt32& field)
{
    if (write)
    {
        stream.Write(field);
        return true;
    }
    if (stream.Read(field))
        return true;
    // A failed read leaves 0 in the field rather than stale data.
    field = 0;
    return false;
}

namespace {

bool StreamFloat(bool write, Net::BitStream& s, float& f)
{
    if (write)
    {
        s.Write(f);
        return true;
    }
    // Unlike StreamInt32, a failed read does not reset the field.
    return s.Read(f); // an unreadable float keeps its value
}

bool StreamText(bool write, Net::BitStream& s, String& text)
{
    if (write)
    {
        s.WriteString(text);
        return true;
    }
    return s.ReadString(text);
}

}

bool NetSessionCommon::StreamHMDInfo(Net::BitStream& s, HMDInfo& info, bool write)
{
    // Writing and reading go through the same sequence of calls, so the wire order is this order
    // of fields; adding or moving a field changes the format for both ends.
    const bool w = write;
    StreamText(w, s, info.ProductName);
    StreamText(w, s, info.Manufacturer);
    StreamInt32(w, s, info.ServiceValue0);
    StreamInt32(w, s, info.HmdType);
    StreamInt32(w, s, info.Resolution.w);
    StreamInt32(w, s, info.Resolution.h);
    StreamInt32(w, s, info.DisplayValues[0]);
    StreamInt32(w, s, info.DisplayValues[1]);
    StreamInt32(w, s, info.DisplayValues[2]);
    StreamInt32(w, s, info.DisplayRotation);
    StreamFloat(w, s, info.ScreenSize.w);
    StreamFloat(w, s, info.ScreenSize.h);
    StreamFloat(w, s, info.ScreenGap);
    StreamFloat(w, s, info.CenterFromTop);
    StreamFloat(w, s, info.LensSeparation);
    StreamInt32(w, s, info.DesktopX);
    StreamInt32(w, s, info.DesktopY);
    StreamInt32(w, s, info.ShutterType);
    StreamFloat(w, s, info.VsyncToNextVsync);
    StreamFloat(w, s, info.VsyncToFirstLine);
    StreamFloat(w, s, info.FirstToLastLine);
    StreamFloat(w, s, info.PixelSettle);
    StreamFloat(w, s, info.PixelPersistence);
    StreamText(w, s, info.DisplayName);
    StreamInt32(w, s, info.DisplayId);
    StreamText(w, s, info.Serial);
    if (w)
    {
        // The flag travels as one byte, 1 or 0; on reading, any nonzero byte means true, and a
        // failed read means false.
        s.Write(UInt8(info.DisplayFlag ? 1 : 0));
    }
    else
    {
        UInt8 flag = 0;
        info.DisplayFlag = s.Read(flag) && flag != 0;
    }
    StreamInt32(w, s, info.VendorId);
    StreamInt32(w, s, info.ProductId);
    StreamFloat(w, s, info.FrustumFarZ);
    StreamFloat(w, s, info.FrustumHFov);
    StreamFloat(w, s, info.FrustumNearZ);
    StreamFloat(w, s, info.FrustumVFov);
    StreamInt32(w, s, info.FirmwareMajor);
    StreamInt32(w, s, info.FirmwareMinor);
    StreamFloat(w, s, info.PanelExtra[0]);
    StreamFloat(w, s, info.PanelExtra[1]);
    StreamFloat(w, s, info.PanelExtra[2]);
    // Only the result of this last field is returned; earlier read failures are not reported.
    return StreamFloat(w, s, info.PanelExtra[3]);
}

}} // namespace TAV::Service
