#pragma once
// The runtime's small GL object layer: buffers, textures, shaders, linked
// shader sets with uniform upload, fills, and a GLX context record that can
// take over the caller's context, create a sharing one, bind and restore.
// Every call beyond GL 1.1 goes through the current loader context.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_GLLoader.h"

#include <X11/Xutil.h>

#include <stddef.h>

namespace TAV { namespace CAPI { namespace GL {

// Owned by the distortion renderer; the objects here only keep a pointer.
struct RenderParams;

// Argument of Buffer::Data.
enum BufferUse
{
    Buffer_Vertex   = 0x01,
    Buffer_Index    = 0x02,
    Buffer_TypeMask = 0xff,
    Buffer_ReadOnly = 0x100
};

// Argument of Texture::SetSampleMode: a filter and an addressing mode.
enum SampleMode
{
    Sample_Linear       = 0,
    Sample_Nearest      = 1,
    Sample_Anisotropic  = 2,
    Sample_FilterMask   = 3,

    Sample_Repeat       = 0,
    Sample_Clamp        = 4,
    Sample_ClampBorder  = 8,
    Sample_AddressMask  = 12
};

enum ShaderStage
{
    Shader_Vertex   = 0,
    Shader_Geometry = 1,
    Shader_Fragment = 2,
    Shader_Count    = 3
};

enum PrimitiveType
{
    Prim_Triangles = 0,
    Prim_Lines,
    Prim_TriangleStrip,
    Prim_Points,
    Prim_Unknown
};

class Buffer : public RefCountBase<Buffer>
{
public:
    explicit Buffer(RenderParams* params);
    ~Buffer() override;

    virtual size_t GetSize();
    // Maps the whole buffer write-only; the range and flags are not used.
    virtual void* Map(size_t start, size_t size, int flags = 0);
    virtual bool  Unmap(void* mapped);
    // Uploads size bytes (data may be null for storage only). Always true.
    virtual bool  Data(int use, const void* data, size_t size);

    RenderParams* Params;
    size_t        Size;
    GLenum        Use;
    GLuint        GLBuffer;
};

class Texture : public RefCountBase<Texture>
{
public:
    // A GL name is generated when both sizes are non-zero; no storage is allocated.
    Texture(RenderParams* params, int width, int height);
    ~Texture() override;

    virtual int  GetWidth() const { return Width; }
    virtual int  GetHeight() const { return Height; }
    virtual void SetSampleMode(int mode);
    virtual void Set(int unit, ShaderStage stage = Shader_Fragment) const;

    // Adopts the application's texture; that name is never deleted here.
    void SetExternalTexture(GLuint texId, const Size<int>& size);

    bool          IsExternal;
    RenderParams* Params;
    GLuint        TexId;
    int           Width;
    int           Height;
};

// One entry of a constant table that describes a shader's uniforms.
struct UniformDesc
{
    const char* Name;
    int         Type; // 0: float data
    int         Offset;
    int         Size; // bytes
};

class Shader : public RefCountBase<Shader>
{
public:
    explicit Shader(ShaderStage stage) : Stage(stage) {}
    ~Shader() override {}

    virtual void Set(PrimitiveType) const {}
    virtual void ReservedA() {}
    virtual bool SetUniform(const char*, int, const float*) { return false; }
    virtual bool SetUniformRaw(const char*, int, const void*) { return false; }

    ShaderStage GetStage() const { return Stage; }
    // The GL shader name, 0 for stages without one.
    virtual GLuint GetGLShader() const { return 0; }

    ShaderStage Stage;
};

// A shader with a uniform block described by a constant table.
class ShaderBase : public Shader
{
public:
    ShaderBase(RenderParams* params, ShaderStage stage);
    ~ShaderBase() override;

    bool SetUniform(const char* name, int count, const float* values) override;
    bool SetUniformRaw(const char* name, int count, const void* data) override;

    void SetUniformTable(const UniformDesc* table, int count);

    RenderParams*      Params;
    unsigned char*     UniformBlock;
    int                UniformBlockSize;
    const UniformDesc* UniformTable;
    int                UniformCount;

private:
    const UniformDesc* FindUniform(const char* name) const;
};

template <ShaderStage SStage, GLenum SType>
class ShaderImpl : public ShaderBase
{
public:
    explicit ShaderImpl(RenderParams* params) : ShaderBase(params, SStage), GLShader(0) {}
    ~ShaderImpl() override;

    // Compiles the complete source; false when GL reports a failure.
    bool Compile(const char* source);
    GLuint GetGLShader() const override { return GLShader; }

    GLuint GLShader;
};

typedef ShaderImpl<Shader_Vertex, GL_VERTEX_SHADER>     VertexShader;
typedef ShaderImpl<Shader_Fragment, GL_FRAGMENT_SHADER> FragmentShader;

// A linked GL program of a vertex and a fragment shader.
class ShaderSet : public RefCountBase<ShaderSet>
{
public:
    struct Uniform
    {
        String Name;
        int    Location;
        int    ArraySize; // elements
        int    Floats;    // per element: 1-4, 12 for mat3, 16 for mat4
    };

    ShaderSet();
    ~ShaderSet() override;

    // Links once both the vertex and the fragment stage are set and returns the link result.
    virtual bool SetShader(Shader* shader);
    virtual void UnsetShader(int stage);
    virtual void Set(PrimitiveType prim) const;
    virtual bool SetUniform(const char* name, int count, const float* values);
    virtual bool SetUniform4x4f(const char* name, const Matrix4f& m);
    virtual bool SetUniform3x3f(const char* name, const Matrix4f& m);

    const Uniform* FindUniform(const char* name) const;

    Ptr<Shader>    Shaders[Shader_Count];
    Array<Uniform> Uniforms;
    GLuint         Program;
    GLint          ProjLocation;
    GLint          ViewLocation;
    GLint          TextureLocations[8];
    bool           UsesLighting;

private:
    bool Link();
};

// A shader set with its textures, bound together for one draw.
class ShaderFill : public RefCountBase<ShaderFill>
{
public:
    enum { MaxTextures = 8 };

    explicit ShaderFill(ShaderSet* shaders) : Shaders(shaders) {}
    explicit ShaderFill(ShaderSet& shaders) : Shaders(&shaders) {}
    ~ShaderFill() override {}

    virtual void Set(PrimitiveType prim = Prim_Unknown) const;
    // Units above 7 are ignored.
    virtual void SetTexture(int unit, Texture* texture);

    ShaderSet* GetShaders() const { return Shaders; }

    Ptr<ShaderSet> Shaders;
    Ptr<Texture>   Textures[MaxTextures];
};

// The X display the calling thread's GL context is current on (null
// without one), through the loader where it has the entry point.
::Display* GetCurrentDisplay();

// One GLX context. A record never destroys its context implicitly, and one
// taken over from the caller never destroys it at all.
class Context
{
public:
    Context();
    ~Context() {}

    // Describes the caller's current context, drawable and display.
    void InitFromCurrent();
    // The same without the drawable's visual, which costs GLX round trips:
    // for a record that is only bound again, never shared from.
    void SaveCurrent();
    // Creates an own context that shares objects with other's.
    void CreateShared(Context& other);
    void Destroy();
    // Result of glXMakeCurrent; 0 when the record has no context. Binds
    // to the drawable current at the call (the application may have
    // replaced its window since the record was filled), else the stored one.
    int  Bind();
    void Unbind();

    bool         Initialized;
    bool         Owned;
    int          FillCount;
    ::Display*   Display;
    GLXDrawable  Drawable;
    GLXContext   GLContext;
    XVisualInfo  Visual;
};

}}} // namespace TAV::CAPI::GL
