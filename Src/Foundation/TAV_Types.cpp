/*
 * Fails the build unless pointer-sized unsigned integers are 64 bits.
 */
#include "Foundation/TAV_Types.h"

static_assert(sizeof(TAV::UPInt) == 8, "the SDK targets 64-bit Linux");
