/*
 * Base platform behaviour. The core registers itself with its application and notes the start
 * time. It picks a device factory by name from a linked list, forwards fullscreen switches to its
 * render device, and by default reports no display.
 */
#include "Render/Render_PlatformCore.h"

#include "Foundation/TAV_Timer.h"

#include <cstring>

namespace TAV { namespace TavPlatform {

const SetupGraphicsDeviceSet* SetupGraphicsDeviceSet::PickSetupDevice(const char* typeArg) const {
    if (!typeArg)
        return this;
    // Entries with a null name never match; the first match from this entry onward wins.
    for (const SetupGraphicsDeviceSet* p = this; p; p = p->pNext)
        if (p->TypeArg && std::strcmp(p->TypeArg, typeArg) == 0)
            return p;
    return this;
}

PlatformCore::PlatformCore(Application* app) : pApp(app), StartupSeconds(Timer::GetSeconds()) {
    if (pApp)
        pApp->SetPlatformCore(this);
}

PlatformCore::~PlatformCore() {
    pAttachment.Clear();
    pRender.Clear();
}

bool PlatformCore::SetFullscreen(const Render::RenderParams& params, int fullscreen) {
    (void)params;
    return pRender ? pRender->SetFullscreen(fullscreen) : false;
}

DisplayId PlatformCore::GetDisplay(int screen) {
    (void)screen;
    return DisplayId();
}

double PlatformCore::GetAppTime() const {
    return Timer::GetSeconds() - StartupSeconds;
}

}} // namespace TAV::TavPlatform
