#pragma once
// A base for a windowing platform that hosts one render device. This
// program does not instantiate it; its in-headset view sets its device up
// itself.

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Render/Render_Device.h"

namespace TAV { namespace TavPlatform {

class PlatformCore;

// The application a platform core serves.
class Application {
public:
    virtual ~Application() = default;

    PlatformCore* GetPlatformCore() const { return pPlatform; }
    void SetPlatformCore(PlatformCore* platform) { pPlatform = platform; }

protected:
    PlatformCore* pPlatform = nullptr;
};

using RenderDeviceCreateFunc = Render::RenderDevice* (*)(const Render::RenderParams& params, void* window);

// One entry of a singly linked list of render-device factories by name.
struct SetupGraphicsDeviceSet {
    SetupGraphicsDeviceSet(const char* typeArg, RenderDeviceCreateFunc createDevice,
                           const SetupGraphicsDeviceSet* next = nullptr)
        : TypeArg(typeArg), CreateDevice(createDevice), pNext(next) {}

    // The entry whose name equals typeArg; this first entry when typeArg is
    // null or no entry has that name.
    const SetupGraphicsDeviceSet* PickSetupDevice(const char* typeArg) const;

    const char* TypeArg;
    RenderDeviceCreateFunc CreateDevice;
    const SetupGraphicsDeviceSet* pNext;
};

// A display as a platform reports it: its name and id (-2: unknown).
struct DisplayId {
    String MonitorName;
    long Id = -2;
};

class PlatformCore : public NewOverrideBase {
public:
    explicit PlatformCore(Application* app);
    virtual ~PlatformCore();

    virtual bool SetupWindow(int width, int height) = 0;
    virtual void DestroyWindow() = 0;
    virtual void ShowWindow(bool visible) = 0;
    virtual void Exit(int exitCode) = 0;
    // Forwards to the render device; false without one.
    virtual bool SetFullscreen(const Render::RenderParams& params, int fullscreen);
    virtual Render::RenderDevice* SetupGraphics(const SetupGraphicsDeviceSet& setupGraphicsDesc, const char* gtype,
                                                const Render::RenderParams& params) = 0;
    virtual void SetMouseMode(int mode) { (void)mode; }
    virtual void GetWindowSize(int* width, int* height) const = 0;
    virtual void SetWindowTitle(const char* title) = 0;
    virtual void PlayMusicFile(const char* fileName) { (void)fileName; }
    virtual int GetDisplayCount() { return 0; }
    virtual DisplayId GetDisplay(int screen);
    virtual String GetContentDirectory() const { return String("."); }
    virtual void SetThreadPriority(int priority) { (void)priority; }

    // Seconds since the platform core was made.
    double GetAppTime() const;

protected:
    Application* pApp;
    Ptr<Render::RenderDevice> pRender;
    Ptr<RefCountImpl> pAttachment; // any counted object the platform keeps
    double StartupSeconds;
};

}} // namespace TAV::TavPlatform
