/*
 * Opens named shared memory either as POSIX shm objects mapped with mmap or, when the fake flag is
 * set, as heap blocks kept by name in a process-wide manager. The factory checks the name, chooses
 * the backend, and wraps the backend object in a SharedMemory that deletes it. Fake blocks count
 * open views in References. Each view closes its block when destroyed, and the manager drops the
 * block when the last view closes. Both singletons are created lazily under their own static lock,
 * registered for shutdown, and deleted there.
 */
#include "Foundation/TAV_SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/TAV_Log.h"

namespace TAV {

namespace {

// Read on each Open, so changing it affects later opens only; existing SharedMemory objects keep
// their backend.
bool FakeSharedMemory = false;

class SharedMemoryInternal : public SharedMemoryInternalBase {
public:
    SharedMemoryInternal(int fd, void* address, int length) : FileDesc(fd), Address(address), Length(length) {}
    ~SharedMemoryInternal() override
    {
        if (Address)
            ::munmap(Address, size_t(Length));
        if (FileDesc >= 0) {
            ::close(FileDesc);
            FileDesc = -1;
        }
    }
    void* GetData() override { return Address; }

private:
    int FileDesc;
    void* Address;
    int Length;
};

class FakeMemoryInternal : public SharedMemoryInternalBase {
public:
    // Ptr(C*) adds a reference count separate from References, so Data stays allocated while this
    // view exists even after the manager removes the block.
    explicit FakeMemoryInternal(FakeMemoryBlock* block) : FileView(block->Data), pBlock(block) {}
    ~FakeMemoryInternal() override
    {
        // GetInstanceIfCreated keeps a view destroyed after or without the manager from creating
        // one.
        if (FakeMemoryManager* manager = FakeMemoryManager::GetInstanceIfCreated())
            manager->CloseBlock(pBlock.GetPtr());
    }
    void* GetData() override { return FileView; }

private:
    void* FileView;
    Ptr<FakeMemoryBlock> pBlock;
};

// Maps fd; on failure closes it. requireSize: the segment existed before, so
// its real size is checked first (touching pages past its end would fault).
SharedMemoryInternal* MapSegment(int fd, int size, bool readOnly, bool requireSize)
{
    if (requireSize) {
        struct stat st;
        // Example: an existing 4096-byte segment opened with MinSizeBytes 8192 is refused and its
        // descriptor closed.
        if (::fstat(fd, &st) != 0 || st.st_size < off_t(size)) {
            ::close(fd);
            return nullptr;
        }
    }
    void* address = ::mmap(nullptr, size_t(size), readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns both the mapping and the descriptor, and releases both in its
    // destructor.
    SharedMemoryInternal* internal = new SharedMemoryInternal(fd, address, size);
    if (!internal) {
        ::munmap(address, size_t(size));
        ::close(fd);
    }
    return internal;
}

SharedMemoryInternal* OpenPosix(const SharedMemoryOpenParams& params)
{
    String name("/");
    name.Append(params.GlobalName);
    const bool readOnly = params.AccessMode == SharedMemoryOpenParams::AccessMode_ReadOnly;
    // The owner gets read (0400) or read-write (0600) access. Group and others get read-write
    // (0066) for RemoteMode_ReadWrite, otherwise read (0044). Example: local read-write with
    // remote read-only gives 0644.
    const mode_t permissions = (params.RemoteMode == SharedMemoryOpenParams::RemoteMode_ReadWrite ? 0066 : 0044) |
                               (readOnly ? 0400 : 0600);

    // Up to three rounds; each failed step moves to the next round, and null is returned after the
    // last.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (params.OpenMode != SharedMemoryOpenParams::OpenMode_CreateOnly) {
            int fd = ::shm_open(name.ToCStr(), readOnly ? O_RDONLY : O_RDWR, readOnly ? 0400 : 0600);
            if (fd >= 0) {
                if (SharedMemoryInternal* internal = MapSegment(fd, params.MinSizeBytes, readOnly, true))
                    return internal;
            }
            // OpenOnly never creates, so it only retries the open and returns null after three
            // failures.
            if (params.OpenMode == SharedMemoryOpenParams::OpenMode_OpenOnly)
                continue;
        }

        ::shm_unlink(name.ToCStr());
        // The name is unlinked first so that O_EXCL makes a fresh object of exactly MinSizeBytes.
        // This also replaces a segment that could not be opened or was too small, including in
        // CreateOnly mode.
        int fd = ::shm_open(name.ToCStr(), O_RDWR | O_CREAT | O_EXCL, permissions);
        if (fd < 0)
            continue;
        // A new object has size zero until ftruncate, which fills it with zeros; the size check is
        // skipped below because the size was just set.
        if (::ftruncate(fd, off_t(params.MinSizeBytes)) != 0) {
            ::close(fd);
            continue;
        }
        if (SharedMemoryInternal* internal = MapSegment(fd, params.MinSizeBytes, readOnly, false))
            return internal;
    }
    return nullptr;
}

Lock* FactoryLock()
{
    // A function-local static is constructed once, on the first call, even with concurrent
    // callers.
    static Lock lock;
    return &lock;
}

Lock* FakeManagerLock()
{
    static Lock lock;
    return &lock;
}

} // namespace

// ---- SharedMemory ----

SharedMemory::SharedMemory(int size, void* data, const String& name, SharedMemoryInternalBase* internal)
    : Size(size), Data(data), Name(name), Internal(internal)
{
}

SharedMemory::~SharedMemory()
{
    delete Internal;
    Internal = nullptr;
}

void SharedMemory::SetFakeSharedMemory(bool enabled) { FakeSharedMemory = enabled; }
bool SharedMemory::IsFakeSharedMemory() { return FakeSharedMemory; }

bool SharedMemory::IsValidName(const char* name)
{
    if (!name)
        return false;
    // strnlen scans at most MaxNameLength + 1 bytes, so an overlong name stops there and fails the
    // length test. A slash is refused because OpenPosix adds its own leading slash.
    UPInt length = ::strnlen(name, MaxNameLength + 1);
    return length > 0 && length <= MaxNameLength && !std::memchr(name, '/', length);
}

// ---- SharedMemoryFactory ----

SharedMemoryFactory::SharedMemoryFactory()
{
    RegisterForShutdown(this);
}

SharedMemoryFactory* SharedMemoryFactory::GetInstance()
{
    // Check and creation happen under one lock, so concurrent first calls create one factory.
    Lock::ScopedLock guard(FactoryLock());
    SharedMemoryFactory* instance = SingletonInstance.load();
    if (!instance) {
        instance = new SharedMemoryFactory;
        SingletonInstance.store(instance);
    }
    return instance;
}

void SharedMemoryFactory::OnSystemDestroy()
{
    delete this;
}

Ptr<SharedMemory> SharedMemoryFactory::Open(const SharedMemoryOpenParams& params)
{
    // A null name or a size of zero or less gives a null Ptr before any backend is touched.
    if (!params.GlobalName || params.MinSizeBytes <= 0)
        return Ptr<SharedMemory>();
    // Names come from another process: only plain segment names are used.
    if (!SharedMemory::IsValidName(params.GlobalName)) {
        // %.64s prints at most 64 characters of the refused name.
        LogError("[SharedMemory] Refused segment name '%.64s'", params.GlobalName);
        return Ptr<SharedMemory>();
    }

    SharedMemoryInternalBase* internal = nullptr;
    if (SharedMemory::IsFakeSharedMemory()) {
        if (FakeMemoryManager* manager = FakeMemoryManager::GetInstance())
            internal = manager->OpenBlock(params);
    } else {
        internal = OpenPosix(params);
    }
    if (!internal)
        return Ptr<SharedMemory>();

    SharedMemory* memory = new SharedMemory(params.MinSizeBytes, internal->GetData(), String(params.GlobalName), internal);
    if (!memory) {
        delete internal;
        return Ptr<SharedMemory>();
    }
    // Ptr(C&) takes over the creation reference, so the count stays 1.
    return Ptr<SharedMemory>(*memory);
}

// ---- Fake shared memory ----

FakeMemoryBlock::FakeMemoryBlock(const String& name, int sizeBytes)
    : Name(name), Data(nullptr), SizeBytes(sizeBytes), References(1)
{
    // Data stays null without an allocator or memory; OpenBlock checks this.
    if (Allocator* alloc = Allocator::GetInstance())
        Data = static_cast<UInt8*>(alloc->Alloc(UPInt(sizeBytes)));
}

FakeMemoryBlock::~FakeMemoryBlock()
{
    if (Data)
        if (Allocator* alloc = Allocator::GetInstance())
            alloc->Free(Data);
}

FakeMemoryManager::FakeMemoryManager()
{
    RegisterForShutdown(this);
}

FakeMemoryManager::~FakeMemoryManager()
{
    // Released last to first by the array.
    Blocks.Clear();
}

FakeMemoryManager* FakeMemoryManager::GetInstance()
{
    Lock::ScopedLock guard(FakeManagerLock());
    FakeMemoryManager* instance = SingletonInstance.load();
    if (!instance) {
        instance = new FakeMemoryManager;
        SingletonInstance.store(instance);
    }
    return instance;
}

void FakeMemoryManager::OnSystemDestroy()
{
    delete this;
}

// Names match case-insensitively, so "Seg" and "seg" share one block. A block with the name is
// reused in any open mode. Otherwise a new block is made unless the mode is OpenOnly.
SharedMemoryInternalBase* FakeMemoryManager::OpenBlock(const SharedMemoryOpenParams& params)
{
    Lock::ScopedLock guard(&ManagerLock);
    for (UPInt i = 0; i < Blocks.GetSize(); ++i) {
        FakeMemoryBlock* block = Blocks[i].GetPtr();
        if (::strcasecmp(block->Name.ToCStr(), params.GlobalName) == 0) {
            SharedMemoryInternalBase* internal = new FakeMemoryInternal(block);
            // References counts open views; a new block starts at 1 for its first view.
            if (internal)
                ++block->References;
            return internal;
        }
    }
    if (params.OpenMode == SharedMemoryOpenParams::OpenMode_OpenOnly)
        return nullptr;

    FakeMemoryBlock* block = new FakeMemoryBlock(String(params.GlobalName), params.MinSizeBytes);
    if (!block)
        return nullptr;
    if (!block->Data) {
        // Dropping the creation reference deletes the block, which was never added to the array.
        block->Release();
        return nullptr;
    }
    // The array takes over the creation reference, and the FakeMemoryInternal below adds its own
    // through Ptr(C*).
    Blocks.PushBack(Ptr<FakeMemoryBlock>(*block));
    SharedMemoryInternalBase* internal = new FakeMemoryInternal(block);
    // If the view cannot be created, CloseBlock takes References from 1 to 0 and removes the block
    // from the array.
    if (!internal)
        CloseBlock(block);
    return internal;
}

void FakeMemoryManager::CloseBlock(FakeMemoryBlock* block)
{
    Lock::ScopedLock guard(&ManagerLock);
    for (UPInt i = 0; i < Blocks.GetSize(); ++i) {
        if (Blocks[i].GetPtr() != block)
            continue;
        int before = block->References;
        block->References -= 1;
        // Example: with two views open, References is 2. The first close leaves 1 and keeps the
        // block; the second close removes the array's reference.
        if (before <= 1)
            Blocks.RemoveAt(i);
        return;
    }
}

} // namespace TAV
