/*
 * Prints message boxes to standard output. The formatted variants first format into a 512-byte
 * stack buffer and, for longer text, format again into a buffer from the global allocator.
 */
#include "Foundation/TAV_MessageBox.h"

#include <cstdio>

#include "Foundation/TAV_Allocator.h"

namespace TAV {

bool DisplayMessageBox(const char* title, const char* text)
{
    std::printf("\n\nMessageBox\n%s\n", title ? title : "");
    std::printf("%s\n\n", text ? text : "");
    std::fflush(stdout);
    return false;
}

bool DisplayMessageBoxVF(const char* title, const char* format, va_list args)
{
    char local[512];
    va_list again;
    // vsnprintf consumes args, so the second formatting pass for long text needs this untouched
    // copy.
    va_copy(again, args);
    int length = std::vsnprintf(local, sizeof(local), format ? format : "", args);
    bool result;
    // The length excludes the terminator. Example: 600 characters do not fit in 512, so 601 bytes
    // are allocated.
    if (length >= int(sizeof(local))) {
        Allocator* alloc = Allocator::GetInstance();
        char* text = alloc ? static_cast<char*>(alloc->Alloc(UPInt(length) + 1)) : nullptr;
        if (text) {
            std::vsnprintf(text, UPInt(length) + 1, format, again);
            result = DisplayMessageBox(title, text);
            alloc->Free(text);
        } else {
            // Without an allocator or memory, the first 511 characters already in local are shown.
            result = DisplayMessageBox(title, local);  // cut, but still shown
        }
    } else {
        // A negative length is a formatting error, so an empty text is shown.
        result = DisplayMessageBox(title, length < 0 ? "" : local);
    }
    va_end(again);
    return result;
}

bool DisplayMessageBoxF(const char* title, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool result = DisplayMessageBoxVF(title, format, args);
    va_end(args);
    return result;
}

} // namespace TAV
