#pragma once
// Named shared-memory segments (POSIX), with an in-process substitute.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_System.h"

namespace TAV {

struct SharedMemoryOpenParams {
    enum OpenModeType {
        OpenMode_CreateOnly = 0,    // always make a fresh segment
        OpenMode_OpenOnly = 1,
        OpenMode_CreateOrOpen = 2,  // open, else create
    };
    enum AccessModeType {
        AccessMode_ReadOnly = 0,
        AccessMode_ReadWrite = 1,
    };
    enum RemoteModeType {
        RemoteMode_ReadOnly = 0,
        RemoteMode_ReadWrite = 1,  // group and others may write a created segment
    };

    const char* GlobalName = nullptr;  // without the leading '/'
    int MinSizeBytes = 0;
    int OpenMode = OpenMode_OpenOnly;
    int RemoteMode = RemoteMode_ReadWrite;
    int AccessMode = AccessMode_ReadOnly;
};

class SharedMemoryInternalBase : public NewOverrideBase {
public:
    virtual ~SharedMemoryInternalBase() = default;
    virtual void* GetData() = 0;
};

// A mapped segment; the mapping and its descriptor end with the object.
class SharedMemory : public RefCountBase<SharedMemory> {
public:
    SharedMemory(int size, void* data, const String& name, SharedMemoryInternalBase* internal);
    ~SharedMemory() override;

    int GetSize() const { return Size; }
    void* GetData() const { return Data; }
    const String& GetName() const { return Name; }

    // Serves segments from ordinary memory inside this process when on.
    static void SetFakeSharedMemory(bool enabled);
    static bool IsFakeSharedMemory();

    // Longest segment name accepted (without the leading '/').
    enum { MaxNameLength = 254 };
    // A plain segment name: not empty, bounded, no '/'.
    static bool IsValidName(const char* name);

    int Size;
    void* Data;
    String Name;
    SharedMemoryInternalBase* Internal;
};

class SharedMemoryFactory : public NewOverrideBase, public SystemSingletonBase<SharedMemoryFactory> {
public:
    static SharedMemoryFactory* GetInstance();

    // Null on failure (bad parameters, or every attempt failed).
    Ptr<SharedMemory> Open(const SharedMemoryOpenParams& params);

    void OnSystemDestroy() override;

private:
    SharedMemoryFactory();
    ~SharedMemoryFactory() override = default;
};

class FakeMemoryBlock : public RefCountBase<FakeMemoryBlock> {
public:
    FakeMemoryBlock(const String& name, int sizeBytes);
    ~FakeMemoryBlock() override;

    String Name;
    UInt8* Data;
    int SizeBytes;
    int References;  // open handles
};

class FakeMemoryManager : public NewOverrideBase, public SystemSingletonBase<FakeMemoryManager> {
public:
    static FakeMemoryManager* GetInstance();

    // Null when the name is unknown and openOnly is set.
    SharedMemoryInternalBase* OpenBlock(const SharedMemoryOpenParams& params);
    // Drops one handle of the block; the last one removes it from the list.
    void CloseBlock(FakeMemoryBlock* block);

    void OnSystemDestroy() override;

private:
    FakeMemoryManager();
    ~FakeMemoryManager() override;

    Lock ManagerLock;
    Array<Ptr<FakeMemoryBlock>> Blocks;
};

} // namespace TAV
