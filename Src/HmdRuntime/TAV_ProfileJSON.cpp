/*
 * Null-tolerant helpers over kernel JSON trees: child iteration that ends in null, unlinking a
 * child with release, and reading a value's text or leading integer.
 */
#include "HmdRuntime/TAV_ProfileJSON.h"

#include <cstdlib>

namespace TAV { namespace ProfileJSON {

JSON* First(JSON* parent)
{
    if (!parent || parent->Children.IsEmpty())
        return nullptr;
    return parent->Children.GetFirst();
}

JSON* Next(JSON* parent, JSON* child)
{
    if (!parent || !child)
        return nullptr;
    JSON* next = child->pNext;
    return parent->Children.IsNull(next) ? nullptr : next;
}

void RemoveChild(JSON* parent, JSON* child)
{
    if (!parent || !child)
        return;
    parent->Children.Remove(child);
    // Release drops the parent's reference, so the child may be freed here; callers that keep
    // walking take Next before removing.
    child->Release();
}

long LeadingInt(const char* text)
{
    if (!text)
        return 0;
    return strtol(text, nullptr, 10);
}

const char* TextOf(JSON* item)
{
    return item ? item->Value.ToCStr() : "";
}

}} // namespace TAV::ProfileJSON
