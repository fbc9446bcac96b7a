/*
 * Keeps text in one allocator-owned buffer that grows in steps of GrowSize. Append grows it
 * through Resize and Reserve, and a failed growth leaves the old text and size untouched.
 */
#include "Foundation/TAV_StringBuffer.h"

#include "Foundation/TAV_Allocator.h"

#include <cstring>

namespace TAV {

StringBuffer::StringBuffer() : Data(nullptr), Size(0), BufferSize(0), GrowSize(512), LengthIsSize(false) {}

StringBuffer::~StringBuffer() {
  if (Data)
    if (Allocator* allocator = Allocator::GetInstance())
      allocator->Free(Data);
}

void StringBuffer::Reserve(UPInt n) {
  if (n < BufferSize)
    return;
  // The new size is always strictly above n, leaving room for the NUL: n 100 gives 512, and n 512
  // gives 1024.
  UPInt newSize = (n + GrowSize) / GrowSize * GrowSize;
  Allocator* allocator = Allocator::GetInstance();
  if (!allocator)
    return;
  char* grown = static_cast<char*>(Data ? allocator->Realloc(Data, newSize) : allocator->Alloc(newSize));
  if (!grown)
    return; // the old text stays as it was
  Data = grown;
  BufferSize = newSize;
}

void StringBuffer::Resize(UPInt n) {
  Reserve(n);
  if (n >= BufferSize)
    return; // no room could be had: keep the old contents
  LengthIsSize = false;
  Size = n;
  Data[n] = '\0';
}

void StringBuffer::Append(const char* text, SPInt size) {
  if (!text || size == 0)
    return;
  UPInt count = size < 0 ? std::strlen(text) : UPInt(size);
  if (count == 0)
    return;
  UPInt oldSize = Size;
  Resize(oldSize + count);
  // An unchanged Size means the growth failed, and then nothing is copied.
  if (Size != oldSize + count)
    return;
  std::memmove(Data + oldSize, text, count);
}

} // namespace TAV
