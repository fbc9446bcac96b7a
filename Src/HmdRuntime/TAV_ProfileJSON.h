#pragma once
// Small helpers over kernel JSON trees shared by the profile store's sources.

#include "Foundation/TAV_JSON.h"

namespace TAV { namespace ProfileJSON {

// Children of an object or array in order; null at the end.
JSON* First(JSON* parent);
JSON* Next(JSON* parent, JSON* child);

// Unlinks child from parent and releases the parent's reference.
void RemoveChild(JSON* parent, JSON* child);

// The leading decimal integer of a text ("2.5" -> 2, "x" -> 0).
long LeadingInt(const char* text);

// Text of a value as the profile store compares it (null-safe).
const char* TextOf(JSON* item);

}} // namespace TAV::ProfileJSON
