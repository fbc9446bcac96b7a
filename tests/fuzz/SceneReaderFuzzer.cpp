// Feeds arbitrary text to the scene description reader, with and without
// a name filter, and to its number-list parser. Whatever models come back
// have between one and 65536 vertices and whole triangles whose indices
// all name vertices of their model.

#include <cstdint>
#include <cstring>

#include "Render/Render_Fill.h"
#include "SceneReader.h"

#include "FuzzRenderDevice.h"

namespace {

void CheckModels(const SceneModels& models, bool filtered)
{
    TAVFuzz::Check(!filtered || models.GetSize() <= 1);
    for (TAV::UPInt m = 0; m < models.GetSize(); ++m)
    {
        const TAV::Render::Model* model = models[m];
        TAVFuzz::Check(model != nullptr);
        const TAV::UPInt vertices = model->Vertices.GetSize();
        TAVFuzz::Check(vertices >= 1 && vertices <= TAV::Render::Model::MaxVertices);
        TAVFuzz::Check(model->Indices.GetSize() >= 3 && model->Indices.GetSize() % 3 == 0);
        for (TAV::UPInt i = 0; i < model->Indices.GetSize(); ++i)
            TAVFuzz::Check(model->Indices[i] < vertices);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::InstallAllocator();
    if (size > (1u << 20))
        return 0;
    TAVFuzz::ExactCopy input(data, size);
    const char* text = reinterpret_cast<const char*>(input.Bytes);

    TAVFuzz::FuzzRenderDevice* device = new TAVFuzz::FuzzRenderDevice;
    TAV::Ptr<TAV::Render::Fill> fill = *device->CreateTextureFill(nullptr);
    CheckModels(ReadXmlScene(device, text, size, nullptr, TAV::Color(1, 2, 3, 4), fill), false);
    CheckModels(ReadXmlScene(device, text, size, "m", TAV::Color(), nullptr), true);
    fill.Clear();
    device->Release();

    // The list parser reads up to the terminator only.
    char* terminated = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(terminated, data, size);
    terminated[size] = '\0';
    for (bool pairs : {false, true})
    {
        TAV::Array<TAV::Vector3f> out;
        ParseFloatList(terminated, out, pairs);
        TAVFuzz::Check(out.GetSize() <= size / 2 + 1);
        for (TAV::UPInt i = 0; pairs && i < out.GetSize(); ++i)
            TAVFuzz::Check(out[i].z == 0.0f);
    }
    std::free(terminated);
    return 0;
}
