/*
 * Implements shared text blocks. A String holds one pointer to a StringData whose header carries
 * the byte count, a flag bit for one byte per character, and an atomic reference count. Every
 * change builds a new block through NewData and swaps it in with SetData, which releases the
 * previous block only after the pointer has moved. The static NullData block stands for every
 * empty string and is never freed. The C-string helpers at the end work on caller-owned fixed
 * buffers.
 */
#include "Foundation/TAV_String.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_UTF8.h"

#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace TAV {

// NullData has size 0 with the one-byte-per-character bit already set, so an empty string's length
// needs no counting, and its single data byte is the NUL.
StringData String::NullData = {{StringData::LengthIsSizeBit}, {1}, {0}};

void StringData::Release() {
  if (this == &String::NullData)
    return;
  // fetch_sub returns the count before the decrement, so 1 means this release dropped the last
  // reference.
  if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (Allocator* allocator = Allocator::GetInstance())
      allocator->Free(this);
  }
}

StringData* String::AllocData(UPInt size) {
  Allocator* allocator = Allocator::GetInstance();
  // Allocates room for the header up to Data, the text and a terminating NUL: 5 bytes of text need
  // offsetof plus 6 bytes.
  void* memory = allocator ? allocator->Alloc(offsetof(StringData, Data) + size + 1) : nullptr;
  if (!memory) {
    // Nothing to build the text in: the result is empty.
    return &NullData;
  }
  auto* data = static_cast<StringData*>(memory);
  // The allocator returns raw memory, so the atomics are constructed in place. The size starts
  // without the flag bit, so the length is counted on the first request.
  new (&data->Size) std::atomic<UInt64>(size);
  new (&data->RefCount) std::atomic<SInt32>(1);
  data->Data[size] = '\0';
  return data;
}

StringData* String::NewData(const char* a, UPInt sizeA, const char* b, UPInt sizeB) {
  UPInt size = sizeA + sizeB;
  // Empty results share NullData and allocate nothing.
  if (size == 0)
    return &NullData;
  StringData* data = AllocData(size);
  if (data == &NullData)
    return data;
  if (sizeA)
    std::memcpy(data->Data, a, sizeA);
  if (sizeB)
    std::memcpy(data->Data + sizeA, b, sizeB);
  return data;
}

void String::SetData(StringData* data) {
  StringData* old = pData;
  // The old block is released only after the pointer has changed. Callers build the new block
  // first, so appending a string's own text, or assigning a string to itself, still reads live
  // memory.
  pData = data;
  old->Release();
}

String::String() : pData(&NullData) {}

String::String(const char* text) : pData(text ? NewData(text, std::strlen(text), nullptr, 0) : &NullData) {}

String::String(const char* text, UPInt size) : pData(text ? NewData(text, size, nullptr, 0) : &NullData) {}

String::String(const String& other) : pData(other.pData) { pData->AddRef(); }

String::String(String&& other) noexcept : pData(other.pData) { other.pData = &NullData; }

String::~String() { pData->Release(); }

String& String::operator=(const String& other) {
  // AddRef comes before SetData's release, which keeps the block alive when a string is assigned
  // to itself.
  other.pData->AddRef();
  SetData(other.pData);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    StringData* taken = other.pData;
    other.pData = &NullData;
    SetData(taken);
  }
  return *this;
}

String& String::operator=(const char* text) {
  if (!text) {
    Clear();
    return *this;
  }
  Assign(text, std::strlen(text));
  return *this;
}

void String::Assign(const char* text, UPInt size) {
  SetData(text ? NewData(text, size, nullptr, 0) : &NullData);
}

void String::Append(const char* text, SPInt size) {
  if (!text || size == 0)
    return;
  UPInt count = size < 0 ? std::strlen(text) : UPInt(size);
  if (count == 0)
    return;
  // The new block is built from the current text and the appended text before the old block is
  // released.
  SetData(NewData(pData->Data, GetSize(), text, count));
}

void String::AppendChar(UInt32 codePoint) {
  char bytes[8];
  SPInt n = 0;
  // n stays 0 when nothing was encoded, and then nothing is appended.
  Utf8::Encode(bytes, &n, codePoint);
  if (n)
    Append(bytes, n);
}

String& String::operator+=(const String& other) {
  // Joining two texts that each have one byte per character gives such a text too, so the flag is
  // carried over instead of recounted.
  bool lengthIsSize = pData->IsLengthSize() && other.pData->IsLengthSize();
  StringData* data = NewData(pData->Data, GetSize(), other.pData->Data, other.GetSize());
  if (lengthIsSize && data != &NullData)
    data->SetLengthIsSize();
  SetData(data);
  return *this;
}

String& String::operator+=(const char* text) {
  Append(text, -1);
  return *this;
}

UPInt String::GetLength() const {
  UPInt size = GetSize();
  if (pData->IsLengthSize())
    return size;
  UPInt length = UPInt(Utf8::CountChars(pData->Data, SPInt(size)));
  // The flag is stored only when the counts match. "abc" gives 3 and 3 and is remembered, while a
  // text with a two-byte character has a length below its size and is counted again on each call.
  if (length == size)
    pData->SetLengthIsSize();
  return length;
}

void String::Clear() { SetData(&NullData); }

int String::CompareNoCase(const char* a, const char* b) { return StrICmp(a, b); }

UPInt String::HashBytes(const void* data, UPInt size, UPInt seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  UPInt h = seed;
  while (size > 0) {
    --size;
    // Bytes are taken from last to first. With seed 0 and "ab", h becomes 98 for 'b' and then
    // 98*33 ^ 97 = 3267.
    h = (h * 33) ^ bytes[size];
  }
  return h;
}

bool String::operator==(const String& other) const {
  // A shared block means equal text; otherwise strcmp decides, so bytes after an embedded NUL are
  // not compared.
  return pData == other.pData || std::strcmp(ToCStr(), other.ToCStr()) == 0;
}

bool String::operator==(const char* text) const { return std::strcmp(ToCStr(), text ? text : "") == 0; }

bool String::operator<(const String& other) const { return std::strcmp(ToCStr(), other.ToCStr()) < 0; }

String operator+(const String& left, const char* right) {
  String result(left);
  result.Append(right, -1);
  return result;
}

String operator+(const String& left, const String& right) {
  // The new block already carries one reference, which the result adopts without another AddRef.
  return String(String::NewData(left.ToCStr(), left.GetSize(), right.ToCStr(), right.GetSize()),
                String::AdoptTag());
}

// --- C-string routines ------------------------------------------------------

UPInt StrCopy(char* destination, const char* source, UPInt size) {
  UPInt length = std::strlen(source);
  if (size > 0) {
    // Example: size 4 and "hello" copy "hel" plus a NUL and return 5.
    UPInt n = length < size - 1 ? length : size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
  }
  return length;
}

UPInt StrAppend(char* destination, const char* source, UPInt size) {
  UPInt sourceLength = std::strlen(source);
  if (size == 0)
    return sourceLength;
  // Bounded: an unterminated destination is never read past its size.
  UPInt destLength = strnlen(destination, size);
  if (destLength >= size)
    return size + sourceLength;
  // Example: a buffer of size 8 holding "abc" has room for 4 more bytes. Appending "defgh" stores
  // "abcdefg" and returns 8, which is not below size and so shows the cut.
  UPInt room = size - 1 - destLength;
  UPInt n = sourceLength < room ? sourceLength : room;
  std::memcpy(destination + destLength, source, n);
  destination[destLength + n] = '\0';
  return destLength + sourceLength;
}

int StrICmp(const char* a, const char* b) { return strcasecmp(a, b); }

int FormatToBuffer(char* buffer, UPInt size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // As with vsnprintf, the result is the length the full text would have, or negative on a
  // formatting error.
  return result;
}

} // namespace TAV
