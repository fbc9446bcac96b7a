#pragma once
// Growable builder for text assembled piece by piece.

#include "Foundation/TAV_Types.h"

namespace TAV {

class StringBuffer {
public:
  StringBuffer();
  ~StringBuffer();

  // Grows the capacity to the smallest multiple of GrowSize above n.
  void Reserve(UPInt n);
  // Size = n with a NUL after it.
  void Resize(UPInt n);
  // size -1 appends up to the NUL; null text or size 0 does nothing.
  void Append(const char* text, SPInt size = -1);
  void Clear() { Resize(0); }

  UPInt GetSize() const { return Size; }
  UPInt GetBufferSize() const { return BufferSize; }
  UPInt GetGrowSize() const { return GrowSize; }
  // Null until the first growth.
  const char* GetData() const { return Data; }
  // Never null: "" before the first growth.
  const char* ToCStr() const { return Data ? Data : ""; }

  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

private:
  char* Data;
  UPInt Size;
  UPInt BufferSize;
  UPInt GrowSize;
  bool LengthIsSize;
};

} // namespace TAV
