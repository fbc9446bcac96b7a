#pragma once
// OpenGL forms of the device resources: vertex and index buffers,
// textures, shaders, shader sets (programs with their uniform table) and
// renderbuffers. Made only by the OpenGL device, which they must not
// outlive; used with its GL context current.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_GLLoader.h"
#include "Render/Render_Fill.h"
#include "Render/Render_Resources.h"
#include "Render/Render_TextureLevels.h"

namespace TAV { namespace Render { namespace GL {

class RenderDevice;

class Buffer : public Render::Buffer {
public:
    explicit Buffer(RenderDevice* device) : pDevice(device) {}
    ~Buffer() override;

    size_t GetSize() override { return Size; }
    // Maps the whole buffer write-only; start, size and flags are not used.
    void* Map(size_t start, size_t size, int flags = 0) override;
    bool Unmap(void* mapped) override;
    bool Data(int usage, const void* data, size_t size) override;

    GLuint GetName() const { return GLBuffer; }
    GLenum GetTarget() const { return Target; }

private:
    [[maybe_unused]] RenderDevice* pDevice; // the device that made it
    size_t Size = 0;
    GLenum Target = 0;
    GLuint GLBuffer = 0;
};

class Texture : public Render::Texture {
public:
    Texture(RenderDevice* device, int width, int height, int samples);
    ~Texture() override;

    int GetWidth() const override { return Width; }
    int GetHeight() const override { return Height; }
    int GetSamples() const override { return Samples; }
    void SetSampleMode(int sampleMode) override;
    void Set(int unit, ShaderStage stage = Shader_Fragment) const override;
    void GetTextureDesc(tavTexture* desc) const override;

    GLuint GetName() const { return TexId; }
    // GL_TEXTURE_2D_MULTISAMPLE with two samples or more, else GL_TEXTURE_2D.
    GLenum GetTarget() const;

private:
    [[maybe_unused]] RenderDevice* pDevice; // the device that made it
    GLuint TexId = 0;
    int Width;
    int Height;
    int Samples;
};

class Shader : public Render::Shader {
public:
    Shader(RenderDevice* device, ShaderStage stage) : Render::Shader(stage), pDevice(device) {}
    ~Shader() override;

    // Compiles the source, creating the GL shader on first use. A failure
    // is logged with the compiler's log.
    bool Compile(const char* source);

    GLuint GetName() const { return GLShader; }

private:
    [[maybe_unused]] RenderDevice* pDevice; // the device that made it
    GLuint GLShader = 0;
};

class ShaderSet : public Render::ShaderSet {
public:
    static constexpr int MaxTextures = 8;

    struct Uniform {
        String Name;
        int Location;
        int Size;     // array size as the program reports it
        int Elements; // floats per element
    };

    ShaderSet();
    ~ShaderSet() override;

    // Attaches the shader; links once both a vertex and a fragment shader
    // are present and returns the link result (else true).
    bool SetShaderAndLink(Render::Shader* shader);
    void SetShader(Render::Shader* shader) override { SetShaderAndLink(shader); }
    void UnsetShader(ShaderStage stage) override;
    void Set(PrimitiveType prim) const override;
    bool SetUniform(const char* name, int count, const float* values) override;
    bool SetUniform4x4f(const char* name, const Matrix4f& m) override;

    // Binds the attribute locations, links and rebuilds the uniform table.
    // A failure is logged with the linker's log and keeps the old table.
    bool Link();

    GLuint GetProgram() const { return Prog; }
    GLint GetProjLoc() const { return ProjLoc; }
    GLint GetViewLoc() const { return ViewLoc; }
    GLint GetTexLoc(int i) const { return TexLoc[i]; }
    bool UsesLighting() const { return UsesLightingFlag; }
    const Array<Uniform>& GetUniforms() const { return UniformInfo; }

    // The lighting version this set was last given (the device uploads on a change).
    int LightingVer = 0;

private:
    // The first entry of that exact name, or null.
    const Uniform* FindUniform(const char* name) const;

    GLuint Prog = 0;
    Array<Uniform> UniformInfo;
    GLint ProjLoc = 0;
    GLint ViewLoc = 0;
    GLint TexLoc[MaxTextures] = {};
    bool UsesLightingFlag = false;
};

// A renderbuffer of one format; offered for render targets that are never sampled.
class RBuffer : public RefCountBase<RBuffer> {
public:
    RBuffer(GLenum format, GLint width, GLint height);
    ~RBuffer();

    int GetWidth() const { return Width; }
    int GetHeight() const { return Height; }
    GLuint GetName() const { return BufId; }

private:
    int Width;
    int Height;
    GLuint BufId = 0;
};

}}} // namespace TAV::Render::GL
