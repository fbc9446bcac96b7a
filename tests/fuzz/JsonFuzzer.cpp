// Feeds arbitrary bytes to the JSON parser. Whatever parses must print, and
// what is printed must parse again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsFinite(TAV::JSON* item)
{
    if (item->Type == TAV::JSON_Number && !(item->dValue - item->dValue == 0))
        return false;
    for (TAV::JSON* child = item->GetFirstChild(); child; child = item->GetNextChild(child))
        if (!IsFinite(child))
            return false;
    return true;
}

int CountItems(TAV::JSON* item)
{
    int n = 1;
    for (TAV::JSON* child = item->GetFirstChild(); child; child = item->GetNextChild(child))
        n += CountItems(child);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        TAV::System::Init();
        return true;
    }();
    (void)started;
    TAV::Allocator* alloc = TAV::Allocator::GetInstance();

    // Exactly sized, so a read past the terminator is caught.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = 0;

    const char* error = nullptr;
    TAV::JSON* root = TAV::JSON::Parse(text, &error);
    Check((root == nullptr) == (error != nullptr));
    std::free(text);
    if (!root)
        return 0;

    for (bool formatted : {false, true}) {
        char* printed = root->PrintValue(0, formatted);
        // Only numbers beyond a double's range make printing refuse.
        Check((printed != nullptr) == IsFinite(root));
        if (!printed)
            continue;
        TAV::JSON* again = TAV::JSON::Parse(printed, &error);
        Check(again != nullptr);
        Check(CountItems(again) == CountItems(root));
        again->Release();
        alloc->Free(printed);
    }

    TAV::JSON* copy = root->Copy();
    Check(copy != nullptr && CountItems(copy) == CountItems(root));
    copy->Release();
    root->Release();
    return 0;
}
