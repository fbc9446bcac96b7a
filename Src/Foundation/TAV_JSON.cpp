/*
 * Reads JSON text into a tree of JSON items and writes such a tree back as text or to a file.
 * Parser walks the text recursively: each Parse method takes the item to fill and the current
 * position, and returns the position after what it consumed, or null after storing a message
 * through pError. A TextCache that lives for one parse lets repeated short texts share storage.
 * Printing goes the other way: PrintItem recurses over the children into a PrintBuffer, which
 * marks itself failed on any allocation error so that Release then yields null. Save prints
 * formatted text and hands it to FileSave::Replace, and the accessors walk each item's child list
 * linearly, by position or by first matching name.
 */
#include "Foundation/TAV_JSON.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_FileSave.h"
#include "Foundation/TAV_SysFile.h"

namespace TAV {

namespace {

// Each failure stores one of these static strings through the caller's perror pointer, so a
// message never needs freeing.
const char* const ErrInvalidSyntax = "Syntax Error: Invalid syntax";
const char* const ErrMissingQuote = "Syntax Error: Missing quote";
const char* const ErrMissingColon = "Syntax Error: Missing colon";
const char* const ErrMissingOpeningBrace = "Syntax Error: Missing opening brace";
const char* const ErrMissingClosingBrace = "Syntax Error: Missing closing brace";
const char* const ErrMissingOpeningBracket = "Syntax Error: Missing opening bracket";
const char* const ErrMissingEndingBracket = "Syntax Error: Missing ending bracket";
const char* const ErrAllocation = "Error: Failed to allocate memory";
const char* const ErrOpenFile = "Failed to open file";

// Both helpers go through the allocator instance and tolerate its absence: allocation then yields
// null and freeing does nothing.
void* AllocBytes(UPInt size)
{
    Allocator* alloc = Allocator::GetInstance();
    return alloc ? alloc->Alloc(size) : nullptr;
}

void FreeBytes(void* p)
{
    if (!p)
        return;
    if (Allocator* alloc = Allocator::GetInstance())
        alloc->Free(p);
}

inline const char* SkipWhitespace(const char* p)
{
    // Every byte from 1 to 32 counts as whitespace, control characters included; the NUL ends the
    // scan, so the parser never reads past the text.
    while (*p && static_cast<unsigned char>(*p) <= 32)
        ++p;
    return p;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- Parser ----

// 10^power as std::pow gives it, from a table for the common range; the
// table is filled by std::pow itself so every parsed value stays the same.
double PowerOfTen(int power)
{
    // Powers from 10^-64 to 10^64, 129 values, are built once on the first call as a
    // function-local static; outside that span std::pow is called each time.
    enum { Range = 64 };
    struct Table {
        double Values[2 * Range + 1];
        Table()
        {
            for (int i = -Range; i <= Range; ++i)
                Values[i + Range] = std::pow(10.0, double(i));
        }
    };
    static const Table table;
    if (power >= -Range && power <= Range)
        return table.Values[power + Range];
    return std::pow(10.0, double(power));
}

// Short texts repeat throughout a document (member names, small numbers,
// enumerated values): repeats share the block of the first instead of each
// allocating its own. Strings never change in place, so sharing is safe.
class TextCache {
public:
    // Empty texts and texts longer than 24 bytes are assigned directly. Otherwise a 32-bit FNV-1a
    // hash picks one of 256 slots, and a slot holding the same bytes is reused. A miss overwrites
    // the slot, so only the latest text per slot is remembered.
    void Assign(String& out, const char* text, UPInt size)
    {
        if (size == 0 || size > MaxShared) {
            out.Assign(text, size);
            return;
        }
        UInt32 hash = 2166136261u;
        for (UPInt i = 0; i < size; ++i)
            hash = (hash ^ UInt8(text[i])) * 16777619u;
        // SlotCount is a power of two, so masking the hash picks the slot.
        Slot& slot = Slots[hash & (SlotCount - 1)];
        if (slot.Hash == hash && slot.Text.GetSize() == size && std::memcmp(slot.Text.ToCStr(), text, size) == 0) {
            out = slot.Text;
            return;
        }
        out.Assign(text, size);
        slot.Hash = hash;
        slot.Text = out;
    }

private:
    // Each Parser owns one cache, so sharing spans a single parse.
    enum { MaxShared = 24, SlotCount = 256 };
    struct Slot {
        UInt32 Hash = 0;
        String Text;
    };
    Slot Slots[SlotCount];
};

class Parser {
public:
    // perror may be null; failures then only return null.
    explicit Parser(const char** perror) : pError(perror) {}

    const char* ParseValue(JSON* item, const char* p);

private:
    // Reads a quoted string into out; the item's type is the caller's.
    const char* ParseString(String& out, const char* p);
    const char* ParseEscapedString(String& out, const char* p);
    const char* ParseNumber(JSON* item, const char* p);
    const char* ParseArray(JSON* item, const char* p);
    const char* ParseObject(JSON* item, const char* p);

    const char* Fail(const char* text)
    {
        if (pError)
            *pError = text;
        return nullptr;
    }

    // Depth counts the arrays and objects open around the current value and is checked against
    // JSON::MaxParseDepth before another one is entered.
    const char** pError;
    int Depth = 0;
    TextCache Texts;
};

const char* Parser::ParseValue(JSON* item, const char* p)
{
    // The message is cleared at every value. After a success it is null; after a failure it holds
    // what the innermost Fail stored, because the enclosing parsers return null without
    // overwriting it.
    if (pError)
        *pError = nullptr;
    if (!p)
        return nullptr;
    switch (*p) {
    case 'n':
        // strncmp stops at a NUL in the text, so a short text such as "nu" fails the test instead
        // of being read past its end. Only the literal is checked: "nullx" returns just after
        // "null" and leaves the x to the caller.
        if (std::strncmp(p, "null", 4) != 0)
            break;
        item->Type = JSON_Null;
        return p + 4;
    case 'f':
        if (std::strncmp(p, "false", 5) != 0)
            break;
        item->Type = JSON_Bool;
        // Booleans keep both a text form and 1 or 0 in dValue, as CreateBool does.
        Texts.Assign(item->Value, "false", 5);
        item->dValue = 0;
        return p + 5;
    case 't':
        if (std::strncmp(p, "true", 4) != 0)
            break;
        item->Type = JSON_Bool;
        Texts.Assign(item->Value, "true", 4);
        item->dValue = 1;
        return p + 4;
    case '\"':
        item->Type = JSON_String;
        return ParseString(item->Value, p);
    // A number begins with '-' or a digit; a leading '+' or '.' falls through to the syntax error.
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return ParseNumber(item, p);
    case '[':
        return ParseArray(item, p);
    case '{':
        return ParseObject(item, p);
    default:
        break;
    }
    return Fail(ErrInvalidSyntax);
}

// Reads up to four hexadecimal digits; stops at the first other character.
UInt32 ParseHex4(const char*& p)
{
    UInt32 value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = *p;
        UInt32 digit;
        if (c >= '0' && c <= '9')
            digit = UInt32(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = UInt32(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = UInt32(c - 'A' + 10);
        else
            break;
        value = (value << 4) | digit;
        ++p;
    }
    return value;
}

// Most strings hold no escapes: they are taken from the text in one copy.
const char* Parser::ParseString(String& out, const char* p)
{
    // Object member names come here directly, so a missing opening quote on a name is reported
    // here.
    if (*p != '\"')
        return Fail(ErrMissingQuote);
    const char* q = p + 1;
    for (;;) {
        const char c = *q;
        // Without escapes, the bytes between the quotes go through the text cache in one
        // assignment, and the returned position is just after the closing quote.
        if (c == '\"') {
            Texts.Assign(out, p + 1, UPInt(q - p - 1));
            return q + 1;
        }
        // A backslash, or the end of the text, hands the whole string from its opening quote to
        // the slower decoder.
        if (c == '\\' || c == 0)
            return ParseEscapedString(out, p);
        ++q;
    }
}

const char* Parser::ParseEscapedString(String& result, const char* p)
{

    // Size the output: an escape pair counts as one character.
    UPInt count = 0;
    const char* q = p + 1;
    while (*q && *q != '\"') {
        if (*q == '\\') {
            ++q;
            if (!*q)
                break;
        }
        ++q;
        ++count;
    }

    // Up to 255 decoded bytes fit on the stack; longer strings take a block from the allocator,
    // which is released before returning.
    char local[256];
    char* out = local;
    if (count + 1 > sizeof(local)) {
        out = static_cast<char*>(AllocBytes(count + 1));
        if (!out)
            return Fail(ErrAllocation);
    }
    char* const start = out;
    char* const end = out + count;  // never written past

    q = p + 1;
    // Stopping at end keeps every write inside the sized buffer.
    while (*q && *q != '\"' && out < end) {
        if (*q != '\\') {
            *out++ = *q++;
            continue;
        }
        ++q;
        if (!*q)
            break;  // the text ends right after a backslash
        // Any other escaped character, including '"', '\\' and '/', is copied as itself by the
        // default case.
        switch (*q) {
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'u': {
            ++q;
            UInt32 uc = ParseHex4(q);
            if (uc >= 0xD800 && uc <= 0xDBFF) {
                if (q[0] == '\\' && q[1] == 'u') {
                    q += 2;
                    UInt32 low = ParseHex4(q);
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        uc = 0x10000 + (((uc & 0x3FF) << 10) | (low & 0x3FF));
                    else
                        uc = 0;
                } else {
                    uc = 0;
                }
            } else if (uc >= 0xDC00 && uc <= 0xDFFF) {
                uc = 0;
            }
            if (uc == 0)
                continue;
            // Example: 0xE9 takes 2 bytes, 0xC0 | 0x03 and 0x80 | 0x29, that is C3 A9.
            int len = uc < 0x80 ? 1 : uc < 0x800 ? 2 : uc < 0x10000 ? 3 : 4;
            if (out + len > end)
                break;
            switch (len) {
            case 1:
                out[0] = char(uc);
                break;
            case 2:
                out[0] = char(0xC0 | (uc >> 6));
                out[1] = char(0x80 | (uc & 0x3F));
                break;
            case 3:
                out[0] = char(0xE0 | (uc >> 12));
                out[1] = char(0x80 | ((uc >> 6) & 0x3F));
                out[2] = char(0x80 | (uc & 0x3F));
                break;
            default:
                out[0] = char(0xF0 | (uc >> 18));
                out[1] = char(0x80 | ((uc >> 12) & 0x3F));
                out[2] = char(0x80 | ((uc >> 6) & 0x3F));
                out[3] = char(0x80 | (uc & 0x3F));
                break;
            }
            out += len;
            continue;
        }
        default:
            *out++ = *q;
            break;
        }
        ++q;
    }
    // The sizing pass bounds the output; finish scanning to the closing quote.
    while (*q && *q != '\"') {
        if (*q == '\\' && !*++q)
            break;
        ++q;
    }

    // An empty result clears the string rather than assigning zero bytes.
    if (out == start)
        result.Clear();
    else
        result.Assign(start, UPInt(out - start));
    if (start != local)
        FreeBytes(start);
    // The returned position is after the closing quote, or at the NUL when the text ends first.
    if (*q == '\"')
        ++q;
    return q;
}

const char* Parser::ParseNumber(JSON* item, const char* p)
{
    // Exponent and scale saturate far beyond the range of a double.
    const int Saturate = 100000;
    // Example: "-1.5e3" gives sign -1, mantissa 15, scale -1 and exponent 3, so power 2 and dValue
    // -1500; Value keeps the text "-1.5e3" as written.
    const char* begin = p;
    double mantissa = 0, sign = 1;
    int scale = 0, exponent = 0, exponentSign = 1;

    if (*p == '-') {
        sign = -1;
        ++p;
    }
    // A single leading zero is consumed, and any digits after it are then read as the integer
    // part.
    if (*p == '0')
        ++p;
    if (*p >= '1' && *p <= '9') {
        do {
            mantissa = mantissa * 10.0 + (*p++ - '0');
        } while (IsDigit(*p));
    }
    bool fractionOk = true;
    // A '.' without a following digit is left unread and no exponent is looked for, so "1." ends
    // before the dot.
    if (*p == '.') {
        if (IsDigit(p[1])) {
            ++p;
            do {
                mantissa = mantissa * 10.0 + (*p++ - '0');
                if (scale > -Saturate)
                    --scale;
            } while (IsDigit(*p));
        } else {
            fractionOk = false;
        }
    }
    if (fractionOk && (*p == 'e' || *p == 'E')) {
        ++p;
        if (*p == '+') {
            ++p;
        } else if (*p == '-') {
            exponentSign = -1;
            ++p;
        }
        // Once the exponent reaches the saturation bound, further digits stop adding to it but are
        // still consumed.
        while (IsDigit(*p)) {
            if (exponent < Saturate)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (exponent > Saturate)
            exponent = Saturate;
    }

    // The decimal value is the digit string times 10^power in one multiplication; a zero mantissa
    // stays zero whatever the exponent.
    double value = mantissa;
    int power = scale + exponent * exponentSign;
    if (value != 0 && power != 0)
        value *= PowerOfTen(power);
    item->Type = JSON_Number;
    item->dValue = sign * value;
    // The exact source text is kept beside the double.
    Texts.Assign(item->Value, begin, UPInt(p - begin));
    return p;
}

// Appends a fresh child; null when out of memory.
JSON* NewChild(JSON* parent)
{
    // A child is appended before it is parsed, so on failure the partly built tree still hangs
    // from the root that Parse releases.
    JSON* child = new JSON(JSON_None);
    if (child)
        parent->Children.PushBack(child);
    return child;
}

const char* Parser::ParseArray(JSON* item, const char* p)
{
    if (*p != '[')
        return Fail(ErrMissingOpeningBracket);
    // Nesting past the limit is refused as invalid syntax before the item changes type.
    if (Depth >= JSON::MaxParseDepth)
        return Fail(ErrInvalidSyntax);
    item->Type = JSON_Array;
    p = SkipWhitespace(p + 1);
    // An empty array returns here without touching Depth.
    if (*p == ']')
        return p + 1;

    ++Depth;
    for (;;) {
        JSON* child = NewChild(item);
        if (!child)
            return Fail(ErrAllocation);
        // Whitespace may precede each element. A comma followed directly by ']' reaches ParseValue
        // with ']' and fails as invalid syntax.
        p = ParseValue(child, SkipWhitespace(p));
        if (!p)
            return nullptr;
        p = SkipWhitespace(p);
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == ']')
            break;
        return Fail(ErrMissingEndingBracket);
    }
    --Depth;
    return p + 1;
}

const char* Parser::ParseObject(JSON* item, const char* p)
{
    if (*p != '{')
        return Fail(ErrMissingOpeningBrace);
    if (Depth >= JSON::MaxParseDepth)
        return Fail(ErrInvalidSyntax);
    item->Type = JSON_Object;
    p = SkipWhitespace(p + 1);
    if (*p == '}')
        return p + 1;

    ++Depth;
    for (;;) {
        JSON* child = NewChild(item);
        if (!child)
            return Fail(ErrAllocation);
        // Member names go through ParseString, so they are decoded like string values; duplicate
        // names are all kept, in order.
        p = ParseString(child->Name, SkipWhitespace(p));
        if (!p)
            return nullptr;
        p = SkipWhitespace(p);
        if (*p != ':')
            return Fail(ErrMissingColon);
        p = ParseValue(child, SkipWhitespace(p + 1));
        if (!p)
            return nullptr;
        p = SkipWhitespace(p);
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == '}')
            break;
        return Fail(ErrMissingClosingBrace);
    }
    --Depth;
    return p + 1;
}

// ---- Printer ----

// Growable output in allocator memory.
class PrintBuffer {
public:
    // The buffer frees its block unless Release has already handed it over.
    ~PrintBuffer() { FreeBytes(Data); }

    // One byte beyond the requested space is always kept for the NUL that Release writes. Once
    // Failed is set, every later request fails, so Append and Tabs do nothing and Release returns
    // null.
    bool Reserve(UPInt extra)
    {
        if (Size + extra + 1 <= Capacity)
            return !Failed;
        return Grow(extra);
    }

    void Append(const char* text, UPInt length)
    {
        if (!Reserve(length))
            return;
        std::memcpy(Data + Size, text, length);
        Size += length;
    }
    void Append(char c)
    {
        if (!Reserve(1))
            return;
        Data[Size++] = c;
    }
    void Tabs(int count)
    {
        if (count <= 0 || !Reserve(UPInt(count)))
            return;
        std::memset(Data + Size, '\t', UPInt(count));
        Size += UPInt(count);
    }

    // Hands the NUL-terminated text over to the caller.
    char* Release()
    {
        // A failed append anywhere during printing makes the whole result null, so a partial text
        // is never returned.
        if (Failed || !Reserve(0))
            return nullptr;
        Data[Size] = 0;
        char* text = Data;
        Data = nullptr;
        Size = Capacity = 0;
        return text;
    }

    bool Failed = false;
    char* Data = nullptr;
    UPInt Size = 0;
    UPInt Capacity = 0;

private:
    bool Grow(UPInt extra)
    {
        if (Failed)
            return false;
        // Capacity starts at 256 and doubles until the content, the extra bytes and the NUL fit;
        // 300 bytes needed from empty gives 512.
        UPInt capacity = Capacity ? Capacity : 256;
        while (capacity < Size + extra + 1)
            capacity *= 2;
        Allocator* alloc = Allocator::GetInstance();
        // Realloc keeps the bytes written so far.
        void* p = alloc ? (Data ? alloc->Realloc(Data, capacity) : alloc->Alloc(capacity)) : nullptr;
        if (!p) {
            Failed = true;
            return false;
        }
        Data = static_cast<char*>(p);
        Capacity = capacity;
        return true;
    }
};

// Writes the decimal digits of v ending at end; returns where they start.
char* DigitsBefore(char* end, UInt64 v)
{
    // The do-while writes at least one digit, so 0 gives "0".
    do {
        *--end = char('0' + v % 10);
        v /= 10;
    } while (v);
    return end;
}

// The text of "%d".
int FormatInt(char* buffer, int value)
{
    char digits[16];
    char* end = digits + sizeof(digits);
    // The magnitude is taken in 64 bits, so INT_MIN gives 2147483648 without overflow.
    const UInt64 magnitude = value < 0 ? UInt64(-SInt64(value)) : UInt64(value);
    char* start = DigitsBefore(end, magnitude);
    if (value < 0)
        *--start = '-';
    const int n = int(end - start);
    std::memcpy(buffer, start, UPInt(n));
    return n;
}

// The text of "%f" for 1e-6 <= |d| <= 1e9, rounded as printf rounds: the
// exact binary value to the nearest millionth, ties to even.
int FormatFixed6(char* buffer, double d)
{
    const bool negative = std::signbit(d);
    const double a = std::fabs(d);
    // a is at most 1e9, so scaled is at most 1e15, below 2^53, which keeps whole and units exact
    // integers.
    const double scaled = a * 1e6;
    const double error = std::fma(a, 1e6, -scaled); // a * 1e6 == scaled + error exactly
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;          // exact below 2^53
    UInt64 units = UInt64(whole);
    // A fraction above one half rounds up. A fraction of exactly one half is settled by error, the
    // part the product's rounding dropped: a positive error means the true value lay above the
    // half, and zero means a true tie, which goes to the even last digit.
    if (fraction > 0.5 || (fraction == 0.5 && (error > 0 || (error == 0 && (units & 1)))))
        ++units;
    char digits[32];
    char* end = digits + sizeof(digits);
    // The six fraction digits fill the last six places, leading zeros included: units 1500000
    // splits into 1 and 500000 and is written "1.500000".
    char* start = end - 6;
    UInt64 fractionDigits = units % 1000000;
    for (char* c = end; c > start;) {
        *--c = char('0' + fractionDigits % 10);
        fractionDigits /= 10;
    }
    *--start = '.';
    start = DigitsBefore(start, units / 1000000);
    if (negative)
        *--start = '-';
    const int n = int(end - start);
    std::memcpy(buffer, start, UPInt(n));
    return n;
}

bool PrintNumber(PrintBuffer& out, double d)
{
    // Text the parser could not read back is refused rather than written.
    if (!std::isfinite(d))
        return false;
    char buffer[64];
    // epsilon is the gap between 1.0 and the next double.
    const double epsilon = 2.220446049250313e-16;
    int n;
    // The two common forms are written directly; they give the same text as
    // "%d" and "%f" in the C locale.
    if (d >= -2147483648.0 && d <= 2147483647.0 && std::fabs(double(int(d)) - d) <= epsilon) {
        // Values in int range that are whole within epsilon print as integers: 3.0 gives "3" and
        // -7.0 gives "-7".
        n = FormatInt(buffer, int(d));
    } else if (!(std::fabs(std::floor(d) - d) <= epsilon && std::fabs(d) < 1e60) &&
               !(std::fabs(d) < 1.0e-6 || std::fabs(d) > 1.0e9)) {
        // Other values that are not whole and lie between 1e-6 and 1e9 in magnitude get six
        // decimals: 0.25 gives "0.250000".
        n = FormatFixed6(buffer, d);
    } else {
        // Remaining whole values below 1e60 print with no decimals, so 5e9 gives "5000000000";
        // everything else uses the exponent form, so 1e-7 gives "1.000000e-07".
        if (std::fabs(std::floor(d) - d) <= epsilon && std::fabs(d) < 1e60)
            n = std::snprintf(buffer, sizeof(buffer), "%.0f", d);
        else
            n = std::snprintf(buffer, sizeof(buffer), "%e", d);
        // A locale's decimal mark becomes '.'.
        for (char* c = buffer; *c; ++c) {
            // Only the first such character is changed: %e has a single decimal mark, and %.0f has
            // none.
            if (*c == ',' || *c == '\'') {
                *c = '.';
                break;
            }
        }
    }
    // A negative snprintf result, or one that did not fit in 64 bytes, fails the number; the
    // longest form, a whole value just below 1e60, needs at most 61 bytes.
    if (n < 0 || UPInt(n) >= sizeof(buffer))
        return false;
    out.Append(buffer, UPInt(n));
    return true;
}

void PrintString(PrintBuffer& out, const String& text)
{
    const char* s = text.ToCStr();
    UPInt size = text.GetSize();
    out.Append('\"');
    UPInt run = 0;  // bytes copied unchanged, flushed in one go
    for (UPInt i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Bytes of 128 and above are copied unchanged, so UTF-8 text passes through as it is.
        if (c >= 32 && c != '\"' && c != '\\') {
            ++run;
            continue;
        }
        if (run) {
            out.Append(s + i - run, run);
            run = 0;
        }
        char esc[8];
        switch (c) {
        case '\"': out.Append("\\\"", 2); break;
        case '\\': out.Append("\\\\", 2); break;
        case '\b': out.Append("\\b", 2); break;
        case '\t': out.Append("\\t", 2); break;
        case '\n': out.Append("\\n", 2); break;
        case '\f': out.Append("\\f", 2); break;
        case '\r': out.Append("\\r", 2); break;
        case 0: break;  // cannot occur in parsed text; nothing sensible to write
        default:
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out.Append(esc, 6);
            break;
        }
    }
    if (run)
        out.Append(s + size - run, run);
    out.Append('\"');
}

bool PrintItem(PrintBuffer& out, JSON* item, int depth, bool formatted)
{
    switch (item->Type) {
    case JSON_Null:
        out.Append("null", 4);
        return true;
    case JSON_Bool:
        // The number is truncated toward zero, so a dValue of 0.5 prints false.
        if (std::trunc(item->dValue) != 0)
            out.Append("true", 4);
        else
            out.Append("false", 5);
        return true;
    case JSON_Number:
        // A non-finite number fails the whole print, and the failure passes up through every
        // enclosing array and object.
        return PrintNumber(out, item->dValue);
    case JSON_String:
        PrintString(out, item->Value);
        return true;
    case JSON_Array: {
        out.Append('[');
        bool first = true;
        // Arrays stay on one line even when formatted; only the separator gains a space.
        for (JSON* child = item->GetFirstChild(); child; child = item->GetNextChild(child)) {
            if (!first) {
                if (formatted)
                    out.Append(", ", 2);
                else
                    out.Append(',');
            }
            first = false;
            if (!PrintItem(out, child, depth + 1, formatted))
                return false;
        }
        out.Append(']');
        return true;
    }
    case JSON_Object: {
        JSON* child = item->GetFirstChild();
        if (!child) {
            // A formatted empty object prints an opening brace, a newline, depth - 1 tabs and the
            // closing brace.
            if (formatted) {
                out.Append("{\n", 2);
                out.Tabs(depth - 1);
                out.Append('}');
            } else {
                out.Append("{}", 2);
            }
            return true;
        }
        out.Append('{');
        if (formatted)
            out.Append('\n');
        // Formatted, each member sits on its own line indented by depth + 1 tabs with a tab after
        // the colon, and the closing brace is indented by depth tabs.
        while (child) {
            JSON* next = item->GetNextChild(child);
            if (formatted)
                out.Tabs(depth + 1);
            PrintString(out, child->Name);
            out.Append(':');
            if (formatted)
                out.Append('\t');
            if (!PrintItem(out, child, depth + 1, formatted))
                return false;
            if (next)
                out.Append(',');
            if (formatted)
                out.Append('\n');
            child = next;
        }
        if (formatted)
            out.Tabs(depth);
        out.Append('}');
        return true;
    }
    // JSON_None and any unlisted type fail the print, so PrintValue returns null for an item the
    // parser or a create function never typed.
    default:
        return false;
    }
}

} // namespace

// ---- JSON ----

JSON::JSON(JSONItemType type) : Type(type), dValue(0) {}

JSON::~JSON()
{
    // Children are unlinked one at a time before Release, so the list never holds a released item.
    while (!Children.IsEmpty()) {
        JSON* child = Children.GetFirst();
        Children.Remove(child);
        child->Release();
    }
}

JSON* JSON::CreateBool(bool b)
{
    JSON* item = new JSON(JSON_Bool);
    if (item) {
        item->dValue = b ? 1.0 : 0.0;
        // A created bool carries the same text as a parsed one. A created number has no text in
        // Value, and printing uses dValue alone.
        item->Value = b ? "true" : "false";
    }
    return item;
}

JSON* JSON::CreateNumber(double num)
{
    JSON* item = new JSON(JSON_Number);
    if (item)
        item->dValue = num;
    return item;
}

JSON* JSON::CreateInt(int num)
{
    return CreateNumber(double(num));
}

JSON* JSON::CreateString(const char* s)
{
    JSON* item = new JSON(JSON_String);
    if (item)
        item->Value = s;
    return item;
}

JSON* JSON::Parse(const char* text, const char** perror)
{
    if (perror)
        *perror = nullptr;
    // The root starts as JSON_None, and the parser gives it its type.
    JSON* root = new JSON(JSON_None);
    if (!root) {
        if (perror)
            *perror = ErrAllocation;
        return nullptr;
    }
    Parser parser(perror);
    // A null text parses as empty, which fails as invalid syntax. Only the first value is read;
    // whatever follows it is not examined.
    if (!parser.ParseValue(root, SkipWhitespace(text ? text : ""))) {
        // On failure the root and every child parsed so far are released together.
        root->Release();
        return nullptr;
    }
    return root;
}

JSON* JSON::ParseBuffer(const char* buffer, int length, const char** perror)
{
    if (perror)
        *perror = nullptr;
    // A null buffer or a negative length parses the empty text and so fails with the syntax
    // message.
    if (!buffer || length < 0)
        return Parse("", perror);
    // The parser relies on a terminating NUL, hence the copy with one extra byte.
    char* text = static_cast<char*>(AllocBytes(UPInt(length) + 1));
    if (!text) {
        if (perror)
            *perror = ErrAllocation;
        return nullptr;
    }
    std::memcpy(text, buffer, UPInt(length));
    text[length] = 0;
    JSON* root = Parse(text, perror);
    FreeBytes(text);
    return root;
}

JSON* JSON::Load(const char* path, const char** perror)
{
    if (perror)
        *perror = nullptr;
    SysFile file;
    if (!path || !file.Open(path, File::Open_Read, File::Mode_Read)) {
        if (perror)
            *perror = ErrOpenFile;
        return nullptr;
    }
    // A file that cannot tell its length (-1) or is empty loads nothing.
    int length = file.GetLength();
    // This path returns null with perror still null.
    if (length <= 0) {
        file.Close();
        return nullptr;
    }
    char* text = static_cast<char*>(AllocBytes(UPInt(length) + 1));
    if (!text) {
        file.Close();
        if (perror)
            *perror = ErrAllocation;
        return nullptr;
    }
    int read = file.Read(reinterpret_cast<UInt8*>(text), length);
    file.Close();
    JSON* root = nullptr;
    // A short read also returns null without a message.
    if (read == length) {
        text[length] = 0;
        root = Parse(text, perror);
    }
    FreeBytes(text);
    return root;
}

bool JSON::Save(const char* path)
{
    if (!path || !*path)
        return false;
    // Saved text is always formatted, starting at depth 0.
    char* text = PrintValue(0, true);
    if (!text)
        return false;  // nothing was touched on disk
    // Replace is called without a keep-aside suffix, so no copy of the previous file is kept.
    bool ok = FileSave::Replace(path, text, std::strlen(text));
    FreeBytes(text);
    return ok;
}

char* JSON::PrintValue(int depth, bool formatted)
{
    PrintBuffer out;
    if (!PrintItem(out, this, depth, formatted))
        return nullptr;
    return out.Release();
}

bool JSON::PrintValue(String& out, bool formatted)
{
    char* text = PrintValue(0, formatted);
    if (!text)
        return false;
    // The text is copied into the String, and the printed block is freed.
    out = text;
    FreeBytes(text);
    return true;
}

void JSON::AddItem(const char* name, JSON* item)
{
    if (!item)
        return;
    // Ownership passes to this item, whose destructor releases every child.
    item->Name = name;
    Children.PushBack(item);
}

void JSON::AddArrayElement(JSON* item)
{
    if (!item)
        return;
    Children.PushBack(item);
}

void JSON::InsertArrayElement(int index, JSON* item)
{
    if (!item)
        return;
    // An index of 0 or below inserts before the first child; an index past the last child appends.
    JSON* at = index > 0 ? GetChild(index) : GetFirstChild();
    if (!at) {
        Children.PushBack(item);
        return;
    }
    JSON* prev = Children.GetPrev(at);
    ListNode<JSON>::Links(item)->pPrev = prev;
    ListNode<JSON>::Links(item)->pNext = at;
    ListNode<JSON>::Links(prev)->pNext = item;
    ListNode<JSON>::Links(at)->pPrev = item;
}

void JSON::RemoveLast()
{
    if (Children.IsEmpty())
        return;
    JSON* last = Children.GetLast();
    Children.Remove(last);
    last->Release();
}

int JSON::GetChildCount()
{
    int count = 0;
    for (JSON* child = GetFirstChild(); child; child = GetNextChild(child))
        ++count;
    return count;
}

int JSON::GetArraySize()
{
    // Only arrays report a size here; an object's members count as 0.
    return Type == JSON_Array ? GetChildCount() : 0;
}

JSON* JSON::GetFirstChild()
{
    return Children.IsEmpty() ? nullptr : Children.GetFirst();
}

JSON* JSON::GetNextChild(JSON* child)
{
    // Children.IsNull recognises the list's end marker, which is turned into null for the caller.
    JSON* next = Children.GetNext(child);
    return Children.IsNull(next) ? nullptr : next;
}

JSON* JSON::GetChild(int index)
{
    if (index < 0)
        return nullptr;
    JSON* child = GetFirstChild();
    // The walk follows index links from the first child, so access takes linear time; an index
    // past the end gives null.
    while (child && index-- > 0)
        child = GetNextChild(child);
    return child;
}

JSON* JSON::FindChild(const char* name)
{
    if (!name)
        return nullptr;
    for (JSON* child = GetFirstChild(); child; child = GetNextChild(child)) {
        // The comparison is exact and case-sensitive, and the first match wins when names repeat.
        if (std::strcmp(child->Name.ToCStr(), name) == 0)
            return child;
    }
    return nullptr;
}

// The copy is deep: Name, Value and dValue of every item are copied. If any child fails, the
// partial copy is released and null returned.
JSON* JSON::Copy()
{
    JSON* copy = new JSON(Type);
    if (!copy)
        return nullptr;
    copy->Name = Name;
    copy->Value = Value;
    copy->dValue = dValue;
    for (JSON* child = GetFirstChild(); child; child = GetNextChild(child)) {
        JSON* childCopy = child->Copy();
        if (!childCopy) {
            copy->Release();
            return nullptr;
        }
        copy->Children.PushBack(childCopy);
    }
    return copy;
}

double JSON::GetNumberByName(const char* name, double defValue)
{
    JSON* item = FindChild(name);
    return (item && item->Type == JSON_Number) ? item->dValue : defValue;
}

int JSON::GetIntByName(const char* name, int defValue)
{
    JSON* item = FindChild(name);
    if (!item || item->Type != JSON_Number)
        return defValue;
    double d = item->dValue;
    // The range test also rejects NaN, since every comparison with it is false. Values in range
    // truncate toward zero: 3.9 gives 3, while 3e10 gives defValue.
    if (!(d >= double(INT_MIN) && d <= double(INT_MAX)))
        return defValue;
    return int(d);
}

bool JSON::GetBoolByName(const char* name, bool defValue)
{
    JSON* item = FindChild(name);
    // Any nonzero dValue reads as true.
    return (item && item->Type == JSON_Bool) ? item->dValue != 0 : defValue;
}

String JSON::GetStringByName(const char* name, const String& defValue)
{
    JSON* item = FindChild(name);
    return (item && item->Type == JSON_String) ? item->Value : defValue;
}

int JSON::GetArrayByName(const char* name, double values[], int count)
{
    JSON* array = FindChild(name);
    if (!array || array->Type != JSON_Array || !values)
        return 0;
    int n = 0;
    // dValue is copied from each child whatever its type, so strings read as 0 and bools as 1 or
    // 0. At most count values are written, and their number is returned.
    for (JSON* child = array->GetFirstChild(); child && n < count; child = array->GetNextChild(child))
        values[n++] = child->dValue;
    return n;
}

double JSON::GetArrayNumber(int index)
{
    if (Type != JSON_Array)
        return 0;
    JSON* item = GetChild(index);
    // An index outside the array gives 0, the same as a stored zero.
    return item ? item->dValue : 0;
}

const char* JSON::GetArrayString(int index)
{
    if (Type != JSON_Array)
        return nullptr;
    JSON* item = GetChild(index);
    // The text returned belongs to the child's Value, whatever the child's type.
    return item ? item->Value.ToCStr() : nullptr;
}

} // namespace TAV
