// Loading the in-headset demo's desk scene (goal: well under a second):
// the whole load from the compressed resource, the reader over text
// already in memory, and the number-list parser alone.

#include "SceneReader.h"

#include "Foundation/TAV_Allocator.h"
#include "RecordingDevice.h"

#include <QByteArray>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

// The leading colon makes QFile open a Qt resource. The full-load benchmark and DeskText both read
// this same path.
const char* const DeskPath = ":/TavrinAssets/ConfigUtilDeskScene.xml";

void InstallAllocator()
{
    // A function-local static is initialised only once, so the allocator is installed on the first
    // call, whichever benchmark runs first.
    static const bool installed = [] {
        TAV::Allocator::SetInstance(TAV::DefaultAllocator::InitInstance());
        return true;
    }();
    (void)installed;
}

// Returns an empty array if the resource cannot be opened.
QByteArray DeskText()
{
    QFile file(DeskPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_LoadDeskScene(benchmark::State& state)
{
    // The TAV allocator has to be installed before any TAV object is created.
    InstallAllocator();
    auto* device = new TAV::Render::Testing::RecordingDevice;
    for (auto _ : state)
    {
        SceneModels models = LoadXmlSceneModels(device, DeskPath, nullptr, TAV::Color(222, 184, 135), nullptr);
        // The desk scene should give exactly two models. Any other count marks the run as failed,
        // but the loop still finishes.
        if (models.GetSize() != 2)
            state.SkipWithError("the desk scene did not load");
        benchmark::DoNotOptimize(models.GetSize());
        // Empties the textures the device recorded, so each load starts with none recorded.
        device->Textures.clear();
    }
    device->Release();
}
BENCHMARK(BM_LoadDeskScene)->Unit(benchmark::kMillisecond);

void BM_ReadDeskSceneText(benchmark::State& state)
{
    InstallAllocator();
    const QByteArray text = DeskText();
    auto* device = new TAV::Render::Testing::RecordingDevice;
    for (auto _ : state)
    {
        SceneModels models =
            ReadXmlScene(device, text.constData(), size_t(text.size()), nullptr, TAV::Color(), nullptr);
        benchmark::DoNotOptimize(models.GetSize());
        device->Textures.clear();
    }
    // Reports throughput as bytes per second of XML text.
    state.SetBytesProcessed(state.iterations() * text.size());
    device->Release();
}
BENCHMARK(BM_ReadDeskSceneText)->Unit(benchmark::kMillisecond);

void BM_ParseDeskPositions(benchmark::State& state)
{
    InstallAllocator();
    const QByteArray text = DeskText();
    // The 10 is the length of "<vertices>", so a tag at offset 100 gives start 110. Only the first
    // vertices element is taken.
    const int start = text.indexOf("<vertices>") + 10;
    const QByteArray positions = text.mid(start, text.indexOf("</vertices>", start) - start);
    for (auto _ : state)
    {
        TAV::Array<TAV::Vector3f> out;
        ParseFloatList(positions.constData(), out, false);
        benchmark::DoNotOptimize(out.GetSize());
    }
    state.SetBytesProcessed(state.iterations() * positions.size());
}
BENCHMARK(BM_ParseDeskPositions)->Unit(benchmark::kMillisecond);

} // namespace
