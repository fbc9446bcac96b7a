#pragma once
// The OpenGL render device (GL 2.1 to 3.x and later core contexts): the
// built-in shaders, the default fill, render targets over two framebuffer
// objects with a cache of depth textures, MSAA resolve, and the drawing of
// vertex buffers and models. Entry points beyond GL 1.1 go through the
// current GL loader context. Created and used with its GL context current,
// on the GUI thread.

#include "Foundation/TAV_Array.h"
#include "Render/Render_Device.h"
#include "Render/Render_GL_Debug.h"
#include "Render/Render_GL_Resources.h"

namespace TAV { namespace Render { namespace GL {

// Built-in shader counts per stage.
enum {
    VShader_Count = 7,
    FShader_Count = 13,
};

class RenderDevice : public Render::RenderDevice {
public:
    // Compiles the built-in shaders with the dialect the context supports.
    RenderDevice();
    ~RenderDevice() override;

    void Shutdown() override;

    void SetViewport(const Viewport& vp) override;
    void Clear(float r = 0, float g = 0, float b = 0, float a = 1, float depth = 1, bool clearColor = true,
               bool clearDepth = true) override;
    void ReservedA() override {}
    void ReservedB() override {}
    void WaitUntilGpuIdle() override;
    void Flush() override;

    Render::Buffer* CreateBuffer() override;
    // Format word: TextureFormat. Null for an unknown texel type.
    Render::Texture* CreateTexture(int format, int width, int height, const void* data, int mipCount = 1) override;
    Render::ShaderSet* CreateShaderSet() override;
    // Stage 0 index < 7, stage 2 index < 13; anything else null.
    Render::Shader* LoadBuiltinShader(ShaderStage stage, int index) override;

    void BeginRendering() override;
    void ResolveMsaa(Render::Texture* source, Render::Texture* destination) override;
    void SetRenderTarget(Render::Texture* color, Render::Texture* depth = nullptr) override;
    void SetDepthMode(bool enable, bool write, CompareFunc func = Compare_Less) override;
    void ApplyProjection(const Matrix4f& proj) override;
    void SetLighting(const LightingParams* lighting) override;

    void RenderModel(const Matrix4f& matrix, Model* model) override;
    void Render(const Fill* fill, Render::Buffer* vertices, Render::Buffer* indices, const Matrix4f& matrix,
                int vertexOffset, int count, PrimitiveType prim = Prim_Triangles,
                MeshType meshType = Mesh_Scene) override;
    void RenderSceneMesh(const Fill* fill, Render::Buffer* vertices, Render::Buffer* indices,
                         const Matrix4f& matrix, int vertexOffset, int count,
                         PrimitiveType prim = Prim_Triangles) override;
    void ReservedD() override {}
    void RenderImage(float left, float top, float right, float bottom, const Ptr<Render::Texture>& texture,
                     Color c, float uLeft = 0, float vTop = 0, float uRight = 1, float vBottom = 1) override;
    Fill* GetSimpleFill(int flags = 0) override;

    const VersionInfo& GetVersionInfo() const { return GLVersionInfo; }
    const DebugOutput& GetDebugOutput() const { return DebugCallbackControl; }
    GLuint GetVertexArray() const { return Vao; }
    // The depth texture for a colour target of this size and sample count:
    // made once, then kept for the device's lifetime.
    Render::Texture* GetDepthBuffer(int width, int height, int samples);
    UPInt GetDepthBufferCount() const { return DepthBuffers.GetSize(); }
    Render::Texture* GetRenderTarget() const { return CurRenderTarget; }

protected:
    // The GL steps of Shutdown; the destructor runs them once more.
    void ShutdownGL();

    Ptr<Shader> VertexShaders[VShader_Count];
    Ptr<Shader> FragShaders[FShader_Count];
    Ptr<ShaderFill> DefaultFill;
    float ProjT[16]; // the projection, column-major for upload
    GLuint Vao = 0;
    Ptr<Render::Texture> CurRenderTarget;
    Array<Ptr<Render::Texture>> DepthBuffers;
    GLuint CurrentFbo = 0; // draw framebuffer: render targets, resolve destination
    GLuint MsaaFbo = 0;    // read framebuffer: resolve source
    VersionInfo GLVersionInfo;
    DebugOutput DebugCallbackControl;
    const LightingParams* Lighting = nullptr;
};

// The shader prologues; the device compiles prologue + source.
extern const char* const ShaderPrologue150;
extern const char* const ShaderPrologue110;
// The prologue for a GL version number (major * 100 + minor).
const char* ShaderPrologueFor(int version);

extern const char* const BuiltinVertexShaderSources[VShader_Count];
extern const char* const BuiltinFragmentShaderSources[FShader_Count];

}}} // namespace TAV::Render::GL
