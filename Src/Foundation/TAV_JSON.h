#pragma once
// JSON document model, reader and writer. One class is every JSON value;
// objects and arrays hold their members as a list of child items.

#include "Foundation/TAV_List.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"

namespace TAV {

enum JSONItemType {
    JSON_None = 0,  // cannot be printed
    JSON_Null = 1,
    JSON_Bool = 2,
    JSON_Number = 3,
    JSON_String = 4,
    JSON_Array = 5,
    JSON_Object = 6,
};

class JSON : public RefCountBase<JSON>, public ListNode<JSON> {
public:
    // Arrays and objects nested deeper than this are refused by the parser,
    // which must also run on small thread stacks.
    enum { MaxParseDepth = 128 };

    List<JSON> Children;
    JSONItemType Type;
    String Name;
    String Value;
    double dValue;

    explicit JSON(JSONItemType type = JSON_Object);
    ~JSON() override;

    // Factories: a new item with a count of 1, or null when out of memory.
    static JSON* CreateBool(bool b);
    static JSON* CreateNumber(double num);
    static JSON* CreateInt(int num);
    static JSON* CreateString(const char* s);

    // Parses NUL-terminated text. On failure *perror (when given) points to
    // a fixed error text; on success it is null.
    static JSON* Parse(const char* text, const char** perror = nullptr);
    static JSON* ParseBuffer(const char* buffer, int length, const char** perror = nullptr);
    static JSON* Load(const char* path, const char** perror = nullptr);

    // Replaces the file as a whole: the old file stays untouched on failure.
    bool Save(const char* path);

    // Printed text from the global allocator (caller frees it there), or
    // null when some item of the tree cannot be printed.
    char* PrintValue(int depth, bool formatted);
    bool PrintValue(String& out, bool formatted);

    void AddItem(const char* name, JSON* item);
    void AddArrayElement(JSON* item);
    void InsertArrayElement(int index, JSON* item);
    void RemoveLast();

    int GetChildCount();
    int GetArraySize();
    JSON* GetChild(int index);
    JSON* GetFirstChild();
    JSON* GetNextChild(JSON* child);
    JSON* FindChild(const char* name);
    JSON* Copy();

    // Typed lookups of members by name, with defaults.
    double GetNumberByName(const char* name, double defValue = 0.0);
    int GetIntByName(const char* name, int defValue = 0);
    bool GetBoolByName(const char* name, bool defValue = false);
    String GetStringByName(const char* name, const String& defValue = String());
    // Copies up to count numbers of the array member called name; returns how many.
    int GetArrayByName(const char* name, double values[], int count);
    // Number and text of an array element.
    double GetArrayNumber(int index);
    const char* GetArrayString(int index);
};

} // namespace TAV
