#pragma once
// The abstract render device: the one object the in-headset view draws
// through. Concrete devices implement the primitive operations; this base
// builds immediate-mode drawing (lines, rectangles, gradients, images,
// bitmap text) on top of them. Colours are Color values (red in the low
// byte of the packed word). GUI thread only.

#include "Foundation/TAV_Color.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"
#include "Render/Render_Fill.h"
#include "Render/Render_Font.h"
#include "Render/Render_Lighting.h"
#include "Render/Render_Resources.h"
#include "Render/Render_Scene.h"
#include "Render/Render_Types.h"
#include "Render/Render_Vertex.h"

// The HMD runtime's rendering configuration, filled by GetRenderAPIConfig.
struct tavRenderAPIConfig;

namespace TAV { namespace Render {

// Device parameters. The framework reads Multisample and Fullscreen; the
// rest is carried for the application.
struct RenderParams {
    int Adapter = 0;
    int Multisample = 1;
    bool FlagA = false;
    int Fullscreen = 0;
    String DisplayDeviceName;
    SInt64 DisplayId = 0;
    int ResolutionWidth = 0;
    int ResolutionHeight = 0;
    bool FlagB = false;
    int ValueA = 2;
    int ValueB = 1;
    bool FlagC = false;
    bool FlagD = false;
    bool FlagE = false;
};

class RenderDevice : public RefCountBase<RenderDevice> {
public:
    enum CompareFunc {
        Compare_Always = 0,
        Compare_Less = 1,
        Compare_Greater = 2,
    };

    ~RenderDevice() override;

    virtual void Init() {}
    // Releases what the base holds; safe to call more than once.
    virtual void Shutdown();
    virtual bool SetParams(const RenderParams& params);
    virtual void GetRenderAPIConfig(tavRenderAPIConfig* config) const = 0;
    virtual void SetViewport(const Viewport& vp) = 0;
    virtual void Clear(float r = 0, float g = 0, float b = 0, float a = 1, float depth = 1,
                       bool clearColor = true, bool clearDepth = true) = 0;
    virtual void ReservedA() = 0;
    virtual bool IsFullscreen() const { return Params.Fullscreen != 0; }
    virtual void ReservedB() = 0;
    virtual void WaitUntilGpuIdle() {}
    virtual void Flush() = 0;

    // Resource factories; each result carries one reference for the caller.
    virtual Buffer* CreateBuffer() { return nullptr; }
    virtual Texture* CreateTexture(int format, int width, int height, const void* data, int mipCount = 1);
    virtual bool ReservedC(int index, float* out);
    virtual ShaderSet* CreateShaderSet();
    // A built-in shader owned by the device (no reference for the caller).
    virtual Shader* LoadBuiltinShader(ShaderStage stage, int index) = 0;

    virtual void BeginRendering() {}
    // postProcess 0: no post-processing.
    virtual void BeginScene(int postProcess = 0);
    virtual void FinishScene();
    virtual void ResolveMsaa(Texture* source, Texture* destination);
    // Null colour: draw to the window.
    virtual void SetRenderTarget(Texture* color, Texture* depth = nullptr);
    virtual void SetDepthMode(bool enable, bool write, CompareFunc func = Compare_Less) = 0;
    virtual void SetProjection(const Matrix4f& proj);
    virtual void ApplyProjection(const Matrix4f& proj) = 0;
    virtual void SetLighting(const LightingParams* lighting);
    virtual void SetUniformBuffer(int index, Buffer* buffer);
    virtual void SceneHook(int stage) { (void)stage; }
    virtual Matrix4f GetProjection() const { return Proj; }

    virtual void RenderModel(const Matrix4f& matrix, Model* model) = 0;
    virtual void Render(const Fill* fill, Buffer* vertices, Buffer* indices, const Matrix4f& matrix,
                        int vertexOffset, int count, PrimitiveType prim = Prim_Triangles,
                        MeshType meshType = Mesh_Scene) = 0;
    virtual void RenderSceneMesh(const Fill* fill, Buffer* vertices, Buffer* indices, const Matrix4f& matrix,
                                 int vertexOffset, int count, PrimitiveType prim = Prim_Triangles) = 0;
    virtual void ReservedD() = 0;

    // Immediate-mode drawing through one shared dynamic vertex buffer.
    // Text is laid out y-down in font units scaled by size / line height,
    // starting at (x, y) for the top of the first line.
    virtual void RenderText(const Font* font, const char* text, float x, float y, float size, Color c,
                            const Matrix4f* view = nullptr);
    virtual void FillRect(float left, float top, float right, float bottom, Color c,
                          const Matrix4f* view = nullptr);
    // 2 x lineCount points; without z every point is at z = 1.
    virtual void RenderLines(int lineCount, Color c, const float* x, const float* y, const float* z = nullptr);
    virtual void RenderImage(float left, float top, float right, float bottom, const Ptr<Texture>& texture,
                             Color c, float uLeft = 0, float vTop = 0, float uRight = 1, float vBottom = 1);
    virtual void FillGradientRect(float left, float top, float right, float bottom, Color topColor,
                                  Color bottomColor, const Matrix4f* view = nullptr);
    // Draws a fill over a rectangle through a temporary model.
    virtual void RenderFillRect(const Fill* fill, UInt8 alpha, const Matrix4f* view, float left, float top,
                                float right, float bottom);

    // The device's vertex-colour fill.
    virtual Fill* GetSimpleFill(int flags = 0) = 0;
    virtual bool SetFullscreen(int fullscreen);
    // Stores the size and makes the whole window the viewport.
    virtual void SetWindowSize(int width, int height);
    virtual void BeginGpuEvent(const char* name, Color c) {
        (void)name;
        (void)c;
    }
    virtual void EndGpuEvent() {}
    virtual bool InitPostProcessSupport(int postProcess);
    virtual int ReservedE() { return 0; }

    // A texture fill over built-in shaders (vertex 1; fragment 3 when
    // alphaOnly, else 2) holding the texture at fragment unit 0. One
    // reference for the caller; null when no shader set can be made.
    ShaderFill* CreateTextureFill(Texture* texture, bool alphaOnly = false);

    int GetWindowWidth() const { return WindowWidth; }
    int GetWindowHeight() const { return WindowHeight; }
    const Viewport& GetViewport() const { return VP; }
    const RenderParams& GetParams() const { return Params; }

protected:
    RenderDevice();

    int WindowWidth = 0;
    int WindowHeight = 0;
    RenderParams Params;
    Viewport VP;
    Matrix4f Proj;
    Ptr<Buffer> pTextVertexBuffer;
    Ptr<ShaderSet> pPostProcessShader;
    Ptr<ShaderSet> pPostProcessShader2;
    Ptr<Buffer> pFullScreenVertexBuffer;
    Ptr<Buffer> pLightingBuffer;
    int PostProcessShaderRequested = PostProcessShader_TexturedQuad;
    int PostProcessShaderActive = PostProcessShader_None;

private:
    bool EnsureImmediateBuffer();
    // Re-specifies and maps the immediate-mode buffer for vertexCount
    // vertices; null when there is no buffer or it cannot be mapped.
    Vertex* MapImmediate(size_t vertexCount);
    void DrawImmediate(const Fill* fill, const Matrix4f& matrix, int count, PrimitiveType prim);
    void QuadImmediate(float left, float top, float right, float bottom, Color topColor, Color bottomColor,
                       const Matrix4f* view);
};

// Brackets a span of GPU work with a named marker (a no-op in this program's devices).
class GpuEventScope {
public:
    GpuEventScope(RenderDevice* device, const char* name);
    ~GpuEventScope();

    GpuEventScope(const GpuEventScope&) = delete;
    GpuEventScope& operator=(const GpuEventScope&) = delete;

private:
    RenderDevice* Device;
};

}} // namespace TAV::Render
