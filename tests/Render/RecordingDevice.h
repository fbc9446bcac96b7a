#pragma once
// A render device that draws nothing and records what it is asked to do:
// every buffer upload, every draw with a snapshot of its vertices and
// indices, and the immediate-mode calls that reach it.

#include "Render/Render_Device.h"

#include <string>
#include <vector>

namespace TAV { namespace Render { namespace Testing {

class RecordingBuffer : public Buffer {
public:
    struct DataCall {
        int usage;
        size_t size;
        bool hadData;
    };

    size_t GetSize() override { return 0; }
    void* Map(size_t start, size_t size, int flags) override;
    bool Unmap(void* mapped) override;
    bool Data(int usage, const void* data, size_t size) override;

    std::vector<unsigned char> Contents;
    std::vector<DataCall> DataCalls;
    int MapCalls = 0;
    int UnmapCalls = 0;
    size_t LastMapSize = 0;
    int LastMapFlags = 0;
    bool FailMap = false;
};

class RecordingTexture : public Texture {
public:
    RecordingTexture(int format, int width, int height) : Format(format), Width(width), Height(height) {}

    int GetWidth() const override { return Width; }
    int GetHeight() const override { return Height; }
    void Set(int unit, ShaderStage stage) const override;

    int Format;
    int Width;
    int Height;
    const void* InitialData = nullptr;
    int MipCount = 0;
    // (unit, stage) of each bind.
    mutable std::vector<std::pair<int, int>> Binds;
    // When set, every bind also appends this texture here (order across textures).
    std::vector<const RecordingTexture*>* BindOrder = nullptr;
};

class RecordingShader : public Shader {
public:
    RecordingShader(ShaderStage stage, int index) : Shader(stage), Index(index) {}

    void Set(PrimitiveType prim) const override;
    bool SetUniform(const char* name, int count, const float* values) override;

    int Index;
    mutable int SetCalls = 0;
    bool AcceptUniforms = false;
    struct Uniform {
        std::string name;
        std::vector<float> values;
    };
    std::vector<Uniform> Uniforms;
};

// One Render call, with the data it would have drawn.
struct DrawCall {
    const Fill* fill;
    Buffer* vertexBuffer;
    Buffer* indexBuffer;
    Matrix4f matrix;
    int vertexOffset;
    int count;
    PrimitiveType prim;
    MeshType meshType;
    std::vector<Vertex> vertices; // the vertex buffer's contents at the draw
    std::vector<UInt16> indices;  // the index buffer's contents, if any
    // The fill as it was at the draw (it may be gone by now).
    int vertexShader;
    int fragmentShader;
    const Texture* fragmentTexture0;
};

class RecordingDevice : public RenderDevice {
public:
    RecordingDevice();
    ~RecordingDevice() override;

    void GetRenderAPIConfig(tavRenderAPIConfig* config) const override { (void)config; }
    void SetViewport(const Viewport& vp) override;
    void Clear(float, float, float, float, float, bool, bool) override { Log("Clear"); }
    void ReservedA() override {}
    void ReservedB() override {}
    void Flush() override { Log("Flush"); }
    Buffer* CreateBuffer() override;
    Texture* CreateTexture(int format, int width, int height, const void* data, int mipCount) override;
    Shader* LoadBuiltinShader(ShaderStage stage, int index) override;
    void BeginRendering() override { Log("BeginRendering"); }
    bool InitPostProcessSupport(int postProcess) override;
    void SetDepthMode(bool, bool, CompareFunc) override { Log("SetDepthMode"); }
    void ApplyProjection(const Matrix4f& proj) override;
    void SetUniformBuffer(int index, Buffer* buffer) override;
    void SceneHook(int stage) override { Log("SceneHook " + std::to_string(stage)); }
    void RenderModel(const Matrix4f& matrix, Model* model) override;
    void Render(const Fill* fill, Buffer* vertices, Buffer* indices, const Matrix4f& matrix, int vertexOffset,
                int count, PrimitiveType prim, MeshType meshType) override;
    void RenderSceneMesh(const Fill* fill, Buffer* vertices, Buffer* indices, const Matrix4f& matrix,
                         int vertexOffset, int count, PrimitiveType prim) override {
        Render(fill, vertices, indices, matrix, vertexOffset, count, prim, Mesh_Scene);
    }
    void ReservedD() override {}
    // The same defaults as the base, for calls through this type.
    void RenderText(const Font* font, const char* text, float x, float y, float size, Color c,
                    const Matrix4f* view = nullptr) override;
    void FillRect(float left, float top, float right, float bottom, Color c, const Matrix4f* view = nullptr) override;
    void FillGradientRect(float left, float top, float right, float bottom, Color topColor, Color bottomColor,
                          const Matrix4f* view = nullptr) override;
    void RenderFillRect(const Fill* fill, UInt8 alpha, const Matrix4f* view, float left, float top, float right,
                        float bottom) override;
    Fill* GetSimpleFill(int flags = 0) override;
    void BeginGpuEvent(const char* name, Color c) override;
    void EndGpuEvent() override;

    // Test controls.
    bool FailCreateBuffer = false;
    bool FailMap = false;
    bool FailCreateTexture = false;
    void SetRequestedPostProcess(int type) { PostProcessShaderRequested = type; }
    int GetActivePostProcess() const { return PostProcessShaderActive; }
    ShaderSet* GetPostProcessShaders() const { return pPostProcessShader; }
    ShaderSet* GetPostProcessShaders2() const { return pPostProcessShader2; }
    Buffer* GetQuadBuffer() const { return pFullScreenVertexBuffer; }
    Buffer* GetImmediateBuffer() const { return pTextVertexBuffer; }
    Buffer* GetLightingBuffer() const { return pLightingBuffer; }

    // What happened, in order.
    struct Widget {
        std::string op; // "FillRect", "FillGradientRect", "RenderText", "RenderFillRect"
        float left, top, right, bottom;
        Color c, c2;
        const Matrix4f* view;
        std::string text;
        float size;
        const Fill* fill;
        int alpha;
    };
    std::vector<std::string> Calls;
    std::vector<DrawCall> Draws;
    std::vector<Widget> WidgetCalls;
    std::vector<RecordingBuffer*> Buffers;   // every buffer made (not owned)
    std::vector<RecordingTexture*> Textures; // every texture made (not owned)
    std::vector<std::string> GpuEvents;      // "+name" and "-"
    int SimpleFillFlags = -1;
    Matrix4f AppliedProjection;
    Buffer* UniformBuffer = nullptr;
    int UniformBufferIndex = -1;

    Ptr<RecordingShader> VertexShaders[7];
    Ptr<RecordingShader> FragmentShaders[13];
    Ptr<ShaderFill> DefaultFill;

    void ClearLog();
    void Log(const std::string& call) { Calls.push_back(call); }
};

// The built-in shader index of one stage of a fill's shader set, or -1.
int FillShaderIndex(const Fill* fill, ShaderStage stage);

}}} // namespace TAV::Render::Testing
