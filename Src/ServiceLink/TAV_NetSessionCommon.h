#pragma once
// The thread that owns the service link's session and its RPC plug-in, and
// the rules shared with the HMD runtime: which property keys the service
// answers, and the wire order of the HMD description.

#include "ServiceLink/TAV_HMDInfo.h"
#include "ServiceLink/TAV_RPC1.h"
#include "Foundation/TAV_Thread.h"

#include <atomic>

namespace TAV { namespace Service {

enum PropertyAccessKind
{
    Property_GetString = 0,
    Property_GetBool = 1,
    Property_GetInt = 2,
    Property_GetNumber = 3,
    Property_GetNumbers = 4,
    Property_SetString = 5,
    Property_SetBool = 6,
    Property_SetInt = 7,
    Property_SetNumber = 8,
    Property_SetNumbers = 9,
    Property_KindCount = 10
};

// One row per kind: the keys the service answers, ended by an empty entry.
extern const char* const ServiceKeyTable[Property_KindCount][10];
extern const char* const ServerKeyPrefix; // "server:"

class NetSessionCommon : public Thread
{
public:
    NetSessionCommon();
    ~NetSessionCommon() override;

    Net::Session*       GetSession() const { return pNetSession; }
    Net::Plugins::RPC1* GetRPC() const { return pRPC; }

    virtual void OnSystemDestroy() {}
    virtual void OnThreadDestroy() {}

    static bool IsServiceKey(int kind, const char* key);
    static bool IsServiceKey(PropertyAccessKind kind, const char* key) { return IsServiceKey(int(kind), key); }
    static const char* StripServerPrefix(const char* key);
    static bool StreamHMDInfo(Net::BitStream& stream, HMDInfo& info, bool write);
    static bool StreamInt32(bool write, Net::BitStream& stream, SInt32& field);

protected:
    std::atomic<bool>   Terminated;
    Net::Session*       pNetSession;
    Net::Plugins::RPC1* pRPC;
};

}} // namespace TAV::Service
