#include "Foundation/TAV_Callbacks.h"

namespace TAV {

Lock* CallbackEmitterBase::GetEmitterLock() {
  // Built on first use: emitters may be made from other static initialisers.
  static Lock EmitterLock;
  return &EmitterLock;
}

} // namespace TAV
