// The in-headset view's whole frame in the demo (desk and sky box shown,
// as after "Start") against the runtime's distortion pass alone with the
// same window and eye target, on a private Xvfb whose output carries a
// headset's EDID, against the stand-in service. With Mesa's software GL
// every part is CPU bound. The scene should add at most half to the
// distortion pass: the program prints frame / distortion per window size.
//
// Both sides are presented once, by the runtime's end of frame, and end
// with a glFinish, so the difference is what the view draws: both eyes into
// the target and the overlay. The eyes are also timed alone, whole and less
// one part (the desk, the sky box, or the fill: every triangle onto a few
// pixels), to see where the time goes.

#include "HMDView.h"
#include "HMDViewTestSupport.h"

#include "AppTestSupport.h"
#include "Support/StandInProcess.h"

#include "ConfigWnd.h"
#include "TavrinApp.h"
#include "TavrinTray.h"

#include "HmdRuntime/TAV_CAPI.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Resources of a static library must be registered from the global namespace.
static void RegisterViewResources()
{
    Q_INIT_RESOURCE(TavrinAssets);
}

namespace {

using namespace TAV;

const char* const OneUser = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female", "PlayerHeight": 1.70, "IPD": 0.0625 }
		}]
})";

// The window sizes the view opens at: without a desktop display (direct
// mode) half the panel, with one the whole panel.
enum WindowMode { DirectMode = 0, DesktopMode = 1 };

// What the eyes draw, whole or less one part.
enum EyeParts { AllParts = 0, WithoutDesk = 1, WithoutSkyBox = 2, WithoutFill = 3 };

// The stand-in's headset on the private output, the tray and main window
// over it, and one view in the demo state. One at a time.
class ViewSession
{
public:
    ~ViewSession() { Close(); }

    bool Open(int windowMode)
    {
        Close();
        const std::string id = ViewTest::AttachHeadsetEdid(1);
        std::vector<std::string> args = {"--display-name", id, "--desktop-x", "0", "--quiet"};
        if (windowMode == DesktopMode)
            args.push_back("--desktop-display");
        if (!Service.Start(args))
            return Fail("the stand-in service did not start");

        Service::NetClient::SetServicePort(Service.Port);
        tavInitParams params;
        std::memset(&params, 0, sizeof(params));
        Tray = new TavrinTray(false, params);
        TavrinApp::Tray = Tray;
        Window = new ConfigWnd(nullptr);
        TavrinApp::MainWindow = Window;
        Window->show();
        QCoreApplication::processEvents();
        if (!AppTest::WaitFor([this] {
                Tray->OnPoll();
                Window->OnPoll();
                QCoreApplication::processEvents();
                return Window->GetHmd() != nullptr;
            }, 30000, 50))
            return Fail("no headset from the stand-in service");

        View.reset(new HMDView(Window, Window, HMDView::ModeDemo));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        if (!View->HasRenderDevice() || View->IsClosed())
            return Fail("the view has no render device");
        if (View->GetState() != HMDView::StateDemoStanding)
            return Fail("the view did not open in the demo");
        View->SetDemoStarted(true, false);
        if (View->deskModels.GetSize() == 0 || View->skyboxModels.GetSize() == 0)
            return Fail("the desk or the sky box did not load");
        Mode = windowMode;
        // A few frames first: the first ones compile shaders and upload.
        for (int i = 0; i < 3; ++i)
            Frame();
        return true;
    }

    void Close()
    {
        View.reset();
        TavrinApp::MainWindow = nullptr;
        delete Window;
        Window = nullptr;
        delete Tray;
        Tray = nullptr;
        TavrinApp::Tray = nullptr;
        Service.Stop();
        Mode = -1;
    }

    // What Run() does per frame, less the event processing.
    void Frame()
    {
        View->ShowFrame();
        glFinish();
    }

    // The runtime's frame with the view's eye target as it is, without the
    // view's drawing and without its overlay.
    void DistortionOnly()
    {
        const tavHmdDesc* hmd = Window->GetHmd();
        tavPosef poses[2];
        std::memset(poses, 0, sizeof(poses));
        poses[0].Orientation.w = poses[1].Orientation.w = 1.0f;
        tavHmd_BeginFrame(hmd, 0);
        HMDView::CurrentView = nullptr; // the overlay callback draws nothing
        tavHmd_EndFrame(hmd, poses, View->eyeTexture);
        HMDView::CurrentView = View.get();
        glFinish();
    }

    // Both eyes into the target, as the frame draws them, and nothing else.
    void EyesOnly()
    {
        Device()->BeginScene(0);
        Device()->SetRenderTarget(View->pEyeTarget, nullptr);
        Device()->SetViewport(Render::Viewport(0, 0, View->pEyeTarget->GetWidth(), View->pEyeTarget->GetHeight()));
        Device()->SetDepthMode(true, true, Render::RenderDevice::Compare_Less);
        Device()->Clear(0, 0, 0, 1, 1, true, true);
        for (int eye = 0; eye < 2; ++eye)
            View->RenderEye(eye);
        Device()->FinishScene();
        glFinish();
    }

    // Takes one part out of what the eyes draw, until Restore.
    void Leave(int part)
    {
        if (part == WithoutDesk)
            View->demoStarted = false;
        else if (part == WithoutSkyBox)
        {
            for (UPInt m = 0; m < View->skyboxModels.GetSize(); ++m)
                View->skyboxModels[m]->SetVisible(false);
        }
        else if (part == WithoutFill)
        {
            // Every vertex and triangle still goes through, onto a few pixels.
            for (tavTexture& t : View->eyeTexture)
            {
                SavedViewports.push_back(t.Header.RenderViewport);
                t.Header.RenderViewport.w = t.Header.RenderViewport.h = 8;
            }
        }
    }
    void Restore()
    {
        View->demoStarted = true;
        for (UPInt m = 0; m < View->skyboxModels.GetSize(); ++m)
            View->skyboxModels[m]->SetVisible(true);
        for (size_t eye = 0; eye < SavedViewports.size(); ++eye)
            View->eyeTexture[eye].Header.RenderViewport = SavedViewports[eye];
        SavedViewports.clear();
    }

    // The post-distortion overlay into the window, as the runtime calls it.
    void OverlayOnly()
    {
        View->DrawPostDistortionOverlay();
        glFinish();
    }

    Render::RenderDevice* Device() const { return View->GetRenderDevice(); }

    std::unique_ptr<HMDView> View;
    ConfigWnd* Window = nullptr;
    int Mode = -1;
    int FailedMode = -1;
    std::string Error;

private:
    bool Fail(const char* why)
    {
        Error = why;
        Close();
        return false;
    }

    Test::StandInProcess Service;
    TavrinTray* Tray = nullptr;
    std::vector<tavRecti> SavedViewports;
};

ViewSession* Session = nullptr;

// The session in the window mode asked for; null (and the run skipped) when
// it cannot be set up.
ViewSession* SessionIn(benchmark::State& state)
{
    const int mode = int(state.range(0));
    if (Session->Mode != mode && (Session->FailedMode == mode || !Session->Open(mode)))
    {
        Session->FailedMode = mode; // not tried again for every benchmark
        state.SkipWithError(Session->Error.c_str());
        return nullptr;
    }
    Session->View->makeCurrent();
    return Session;
}

void Describe(benchmark::State& state, ViewSession* s)
{
    state.SetLabel(std::to_string(s->View->width()) + "x" + std::to_string(s->View->height()) + " window, " +
                   std::to_string(s->View->pEyeTarget->GetWidth()) + "x" +
                   std::to_string(s->View->pEyeTarget->GetHeight()) + " eye target");
}

void BM_ViewFrame(benchmark::State& state)
{
    ViewSession* s = SessionIn(state);
    if (!s)
        return;
    for (auto _ : state)
        s->Frame();
    Describe(state, s);
}

void BM_DistortionOnly(benchmark::State& state)
{
    ViewSession* s = SessionIn(state);
    if (!s)
        return;
    for (auto _ : state)
        s->DistortionOnly();
    Describe(state, s);
}

void BM_EyesOnly(benchmark::State& state)
{
    ViewSession* s = SessionIn(state);
    if (!s)
        return;
    s->Leave(int(state.range(1)));
    for (auto _ : state)
        s->EyesOnly();
    s->Restore();
    Describe(state, s);
}

void BM_OverlayOnly(benchmark::State& state)
{
    ViewSession* s = SessionIn(state);
    if (!s)
        return;
    for (auto _ : state)
        s->OverlayOnly();
    Describe(state, s);
}

// The console report, keeping each run's mean real time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        for (const char* mode : {"0", "1"})
        {
            const auto frame = Times.find(std::string("BM_ViewFrame/") + mode + "/real_time");
            const auto distortion = Times.find(std::string("BM_DistortionOnly/") + mode + "/real_time");
            if (frame == Times.end() || distortion == Times.end() || distortion->second <= 0.0)
                continue;
            const double ratio = frame->second / distortion->second;
            std::printf("%s window: frame / distortion only = %.2f (goal <= 1.50: %s)\n",
                        mode[0] == '0' ? "Direct mode" : "Desktop display", ratio, ratio <= 1.5 ? "met" : "missed");
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> Times;
};

void Register()
{
    // By window mode, so each mode's session is set up once.
    for (int mode : {DirectMode, DesktopMode})
    {
        for (auto* bench : {benchmark::RegisterBenchmark("BM_ViewFrame", BM_ViewFrame),
                            benchmark::RegisterBenchmark("BM_DistortionOnly", BM_DistortionOnly),
                            benchmark::RegisterBenchmark("BM_OverlayOnly", BM_OverlayOnly)})
            bench->Arg(mode)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_EyesOnly", BM_EyesOnly)
            ->ArgNames({"window", "less"})
            ->ArgsProduct({{mode}, {AllParts, WithoutDesk, WithoutSkyBox, WithoutFill}})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // A home of its own: the main window reads and writes its settings and profiles there.
    AppTest::TempHome home;
    if (home.Path.empty())
        return 1;
    ::setenv("HOME", home.Path.c_str(), 1);
    const QString configDir = QString::fromStdString(home.Path + "/.config/Tavrin");
    QDir().mkpath(configDir);
    {
        QFile profiles(configDir + "/ProfileDB.json");
        if (profiles.open(QIODevice::WriteOnly))
            profiles.write(OneUser);
    }

    if (!ViewTest::StartServer())
    {
        std::fprintf(stderr, "HMDViewBench: no private Xvfb for the headset display\n");
        ViewTest::StopServer();
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    {
        QApplication app(appArgc, appArgv);
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.Path + "/.config"));
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterViewResources();
        TavrinApp::Exiting = false;

        RatioReporter reporter;
        {
            ViewSession session;
            Session = &session;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            Session = nullptr;
        }
        reporter.PrintRatios();
    }
    benchmark::Shutdown();
    ViewTest::StopServer();
    return 0;
}
