#include "Foundation/TAV_Callbacks.h"

namespace TAV {

Lock* CallbackEmitterBase::GetEmitterLock() {
  static Lock emitterLock;
  return &emitterLock;
}

} // namespace TAV
