/*
 * Test doubles that keep what the render code sends them. Buffers hold their last upload in
 * Contents and hand that storage out on Map, and textures and shaders count their binds. Many
 * device calls append their name to Calls, and each created buffer and texture is also listed.
 * RenderModel builds a model's buffers on first use and then goes through Render, which snapshots
 * the buffer contents and the fill's shader indices into Draws. Widget and text calls are logged
 * and then passed on to the base device.
 */
#include "RecordingDevice.h"

#include <cstring>

namespace TAV { namespace Render { namespace Testing {

// start is ignored: every map returns the start of Contents, whatever offset was asked. FailMap
// makes it return null, but the call is still counted.
void* RecordingBuffer::Map(size_t start, size_t size, int flags) {
    (void)start;
    ++MapCalls;
    LastMapSize = size;
    LastMapFlags = flags;
    if (FailMap)
        return nullptr;
    return Contents.data();
}

bool RecordingBuffer::Unmap(void* mapped) {
    (void)mapped;
    ++UnmapCalls;
    return true;
}

// Contents is sized and filled with 0xCD first, then data is copied over it when given. So a null
// upload of 8 bytes leaves eight 0xCD bytes, which Render will snapshot.
bool RecordingBuffer::Data(int usage, const void* data, size_t size) {
    DataCalls.push_back({usage, size, data != nullptr});
    Contents.assign(size, 0xCD);
    if (data)
        std::memcpy(Contents.data(), data, size);
    return true;
}

// Binds is mutable so that this const bind can record. A BindOrder vector shared by several
// textures shows the order in which they were bound.
void RecordingTexture::Set(int unit, ShaderStage stage) const {
    Binds.emplace_back(unit, int(stage));
    if (BindOrder)
        BindOrder->push_back(this);
}

void RecordingShader::Set(PrimitiveType prim) const {
    (void)prim;
    ++SetCalls;
}

// Refused uniforms record nothing. A count of 0 or below stores an empty value list and reads no
// values.
bool RecordingShader::SetUniform(const char* name, int count, const float* values) {
    if (!AcceptUniforms)
        return false;
    Uniforms.push_back({name, std::vector<float>(values, values + (count > 0 ? count : 0))});
    return true;
}

// Index i of each array holds a shader of index i. The default fill is built from vertex and
// fragment shader 1, so it reports 1 for both stages through FillShaderIndex.
RecordingDevice::RecordingDevice() {
    for (int i = 0; i < 7; ++i)
        VertexShaders[i] = *new RecordingShader(Shader_Vertex, i);
    for (int i = 0; i < 13; ++i)
        FragmentShaders[i] = *new RecordingShader(Shader_Fragment, i);
    ShaderSet* shaders = new ShaderSet;
    shaders->SetShader(VertexShaders[1]);
    shaders->SetShader(FragmentShaders[1]);
    DefaultFill = *new ShaderFill(*shaders);
}

RecordingDevice::~RecordingDevice() {
    Shutdown();
}

// Only the call logs are cleared. Buffers, Textures, SimpleFillFlags, the applied projection and
// the uniform buffer all stay.
void RecordingDevice::ClearLog() {
    Calls.clear();
    Draws.clear();
    WidgetCalls.clear();
    GpuEvents.clear();
}

// A 16 x 16 viewport at the origin logs "SetViewport 0 0 16 16".
void RecordingDevice::SetViewport(const Viewport& vp) {
    Log("SetViewport " + std::to_string(vp.x) + " " + std::to_string(vp.y) + " " + std::to_string(vp.w) + " " +
        std::to_string(vp.h));
}

// The call is logged even when it is made to fail. FailMap is copied now, so changing it later
// affects only buffers made afterwards.
Buffer* RecordingDevice::CreateBuffer() {
    Log("CreateBuffer");
    if (FailCreateBuffer)
        return nullptr;
    RecordingBuffer* b = new RecordingBuffer;
    b->FailMap = FailMap;
    Buffers.push_back(b);
    return b;
}

Texture* RecordingDevice::CreateTexture(int format, int width, int height, const void* data, int mipCount) {
    Log("CreateTexture");
    if (FailCreateTexture)
        return nullptr;
    RecordingTexture* t = new RecordingTexture(format, width, height);
    t->InitialData = data;
    t->MipCount = mipCount;
    Textures.push_back(t);
    return t;
}

// The bounds match the two arrays. Any other stage or index gives null, and nothing is logged.
Shader* RecordingDevice::LoadBuiltinShader(ShaderStage stage, int index) {
    if (stage == Shader_Vertex && index >= 0 && index < 7)
        return VertexShaders[index];
    if (stage == Shader_Fragment && index >= 0 && index < 13)
        return FragmentShaders[index];
    return nullptr;
}

bool RecordingDevice::InitPostProcessSupport(int postProcess) {
    Log("InitPostProcessSupport " + std::to_string(postProcess));
    return RenderDevice::InitPostProcessSupport(postProcess);
}

void RecordingDevice::ApplyProjection(const Matrix4f& proj) {
    Log("ApplyProjection");
    AppliedProjection = proj;
}

void RecordingDevice::SetUniformBuffer(int index, Buffer* buffer) {
    Log("SetUniformBuffer");
    UniformBufferIndex = index;
    UniformBuffer = buffer;
}

void RecordingDevice::RenderModel(const Matrix4f& matrix, Model* model) {
    Log("RenderModel");
    // As a real device: buffers are made from the arrays on first use.
    if (!model->VertexBuffer) {
        if (Buffer* b = CreateBuffer()) {
            b->Data(Buffer_Vertex | Buffer_Static, model->Vertices.GetDataPtr(),
                    model->Vertices.GetSize() * sizeof(Vertex));
            model->VertexBuffer = *b;
        }
    }
    if (!model->IndexBuffer) {
        if (Buffer* b = CreateBuffer()) {
            b->Data(Buffer_Index | Buffer_Static, model->Indices.GetDataPtr(),
                    model->Indices.GetSize() * sizeof(UInt16));
            model->IndexBuffer = *b;
        }
    }
    // The model's own fill is used if it has one, otherwise DefaultFill. The whole index list is
    // drawn from offset 0.
    const Fill* fill = model->pFill ? model->pFill.GetPtr() : DefaultFill.GetPtr();
    Render(fill, model->VertexBuffer, model->IndexBuffer, matrix, 0, int(model->Indices.GetSize()), model->Type,
           Mesh_Scene);
}

void RecordingDevice::Render(const Fill* fill, Buffer* vertices, Buffer* indices, const Matrix4f& matrix,
                             int vertexOffset, int count, PrimitiveType prim, MeshType meshType) {
    Log("Render");
    DrawCall d{fill, vertices, indices, matrix, vertexOffset, count, prim, meshType, {}, {},
               FillShaderIndex(fill, Shader_Vertex), FillShaderIndex(fill, Shader_Fragment),
               fill ? fill->GetTexture(0, Shader_Fragment) : nullptr};
    // Counts come from the bytes held, with remainders dropped: 10 bytes of indices snapshot as 5.
    // vertexOffset and count are stored but do not trim the snapshot.
    if (auto* vb = static_cast<RecordingBuffer*>(vertices)) {
        const size_t n = vb->Contents.size() / sizeof(Vertex);
        d.vertices.resize(n);
        if (n)
            std::memcpy(static_cast<void*>(d.vertices.data()), vb->Contents.data(), n * sizeof(Vertex));
    }
    if (auto* ib = static_cast<RecordingBuffer*>(indices)) {
        const size_t n = ib->Contents.size() / sizeof(UInt16);
        d.indices.resize(n);
        if (n)
            std::memcpy(d.indices.data(), ib->Contents.data(), n * sizeof(UInt16));
    }
    if (fill)
        fill->Set(prim);
    Draws.push_back(std::move(d));
}

// The call is logged before the base runs, so this entry comes before anything the base sends back
// through this device.
void RecordingDevice::RenderText(const Font* font, const char* text, float x, float y, float size, Color c,
                                 const Matrix4f* view) {
    // Null text is kept as an empty string, and c fills both colour slots.
    WidgetCalls.push_back({"RenderText", x, y, 0, 0, c, c, view, text ? text : "", size, nullptr, 0});
    RenderDevice::RenderText(font, text, x, y, size, c, view);
}

void RecordingDevice::FillRect(float left, float top, float right, float bottom, Color c, const Matrix4f* view) {
    WidgetCalls.push_back({"FillRect", left, top, right, bottom, c, c, view, "", 0, nullptr, 0});
    RenderDevice::FillRect(left, top, right, bottom, c, view);
}

void RecordingDevice::FillGradientRect(float left, float top, float right, float bottom, Color topColor,
                                       Color bottomColor, const Matrix4f* view) {
    WidgetCalls.push_back({"FillGradientRect", left, top, right, bottom, topColor, bottomColor, view, "", 0, nullptr, 0});
    RenderDevice::FillGradientRect(left, top, right, bottom, topColor, bottomColor, view);
}

void RecordingDevice::RenderFillRect(const Fill* fill, UInt8 alpha, const Matrix4f* view, float left, float top,
                                     float right, float bottom) {
    WidgetCalls.push_back({"RenderFillRect", left, top, right, bottom, Color(), Color(), view, "", 0, fill, alpha});
    RenderDevice::RenderFillRect(fill, alpha, view, left, top, right, bottom);
}

// The flags are only recorded; DefaultFill comes back whatever they are.
Fill* RecordingDevice::GetSimpleFill(int flags) {
    SimpleFillFlags = flags;
    return DefaultFill;
}

// The colour is dropped. The "+name" and "-" entries let tests check nesting.
void RecordingDevice::BeginGpuEvent(const char* name, Color c) {
    (void)c;
    GpuEvents.push_back(std::string("+") + name);
}

void RecordingDevice::EndGpuEvent() {
    GpuEvents.push_back("-");
}

// Returns -1 when the fill is not a ShaderFill, has no shader set, or its shader for the stage is
// not a RecordingShader.
int FillShaderIndex(const Fill* fill, ShaderStage stage) {
    const auto* shaderFill = dynamic_cast<const ShaderFill*>(fill);
    if (!shaderFill || !shaderFill->GetShaders())
        return -1;
    const auto* shader = dynamic_cast<const RecordingShader*>(shaderFill->GetShaders()->GetShader(stage));
    return shader ? shader->Index : -1;
}

}}} // namespace TAV::Render::Testing
