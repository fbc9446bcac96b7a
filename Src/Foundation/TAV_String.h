#pragma once
// Shared, reference-counted, immutable UTF-8 text. Copies share one block;
// every change builds a new block. Empty strings share one static block,
// which is never counted: every thread would otherwise fight over its count.

#include "Foundation/TAV_StringUtil.h"
#include "Foundation/TAV_Types.h"

#include <atomic>

namespace TAV {

// The shared block: header, then Size bytes and a NUL.
struct StringData {
  static constexpr UInt64 LengthIsSizeBit = UInt64(1) << 63;

  std::atomic<UInt64> Size; // bytes in bits 0..62; bit 63: one byte per character
  std::atomic<SInt32> RefCount;
  char Data[1];

  UPInt GetSize() const { return UPInt(Size.load(std::memory_order_relaxed) & ~LengthIsSizeBit); }
  bool IsLengthSize() const { return (Size.load(std::memory_order_relaxed) & LengthIsSizeBit) != 0; }
  void SetLengthIsSize() { Size.fetch_or(LengthIsSizeBit, std::memory_order_relaxed); }
  inline void AddRef();
  void Release();
};

class String {
public:
  String();
  String(const char* text);
  String(const char* text, UPInt size);
  String(const String& other);
  String(String&& other) noexcept;
  ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const char* text);

  // Replaces the contents with size bytes of text (0 gives the empty string).
  void Assign(const char* text, UPInt size);
  // size -1 appends up to the NUL; null text or size 0 does nothing.
  void Append(const char* text, SPInt size = -1);
  void AppendChar(UInt32 codePoint);
  String& operator+=(const String& other);
  String& operator+=(const char* text);

  UPInt GetSize() const { return pData->GetSize(); }
  // Characters, counted once and remembered when every byte is one.
  UPInt GetLength() const;
  bool IsEmpty() const { return GetSize() == 0; }
  const char* ToCStr() const { return pData->Data; }
  void Clear();

  static int CompareNoCase(const char* a, const char* b);
  static UPInt HashBytes(const void* data, UPInt size, UPInt seed);

  // Text comparisons treat both sides as C strings.
  bool operator==(const String& other) const;
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator<(const String& other) const;

  static StringData NullData;

private:
  struct AdoptTag {};
  String(StringData* data, AdoptTag) : pData(data) {}
  static StringData* AllocData(UPInt size);
  static StringData* NewData(const char* a, UPInt sizeA, const char* b, UPInt sizeB);
  void SetData(StringData* data);

  StringData* pData;

  friend String operator+(const String& left, const char* right);
  friend String operator+(const String& left, const String& right);
};

String operator+(const String& left, const char* right);
String operator+(const String& left, const String& right);

inline void StringData::AddRef() {
  if (this != &String::NullData)
    RefCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace TAV
