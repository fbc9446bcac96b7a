#pragma once
// The kernel's thread and synchronisation classes in one include.

#include "Foundation/TAV_Event.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Mutex.h"
#include "Foundation/TAV_Thread.h"
#include "Foundation/TAV_WaitCondition.h"
