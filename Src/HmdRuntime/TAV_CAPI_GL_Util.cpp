/*
 * Wraps GL buffers, textures, shaders and programs, plus GLX contexts, for the distortion
 * renderer, issuing every GL call through the GLLoaderContext current on the calling thread.
 * Shader objects keep a CPU-side uniform block laid out by a UniformDesc table. ShaderSet links
 * its program once both a vertex and a fragment stage are attached. After linking, it records the
 * active float uniforms and assigns Texture0, Texture1 and so on to texture units. ShaderFill
 * binds a set together with its textures, and Context either captures the current GLX context or
 * creates one sharing with another.
 */
#include "HmdRuntime/TAV_CAPI_GL_Util.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"
#include "HmdRuntime/TAV_SDKWindow.h"

#include <cstdio>
#include <cstring>

namespace TAV { namespace CAPI { namespace GL {

namespace {

// Requires a current loader context; the pointer is dereferenced unchecked.
inline GLLoaderContext& GLC()
{
    return *GLLoaderContext::GetCurrent();
}

void* AllocBlock(size_t size)
{
    Allocator* allocator = Allocator::GetInstance();
    // A zero size returns null without calling the allocator.
    return allocator && size ? allocator->Alloc(size) : nullptr;
}

void FreeBlock(void* p)
{
    if (!p)
        return;
    if (Allocator* allocator = Allocator::GetInstance())
        allocator->Free(p);
}

} // namespace

// ----------------------------------------------------------------- Buffer

Buffer::Buffer(RenderParams* params) : Params(params), Size(0), Use(0), GLBuffer(0) {}

Buffer::~Buffer()
{
    if (GLBuffer)
        GLC().glDeleteBuffers(1, &GLBuffer);
}

size_t Buffer::GetSize()
{
    return Size;
}

// The offset, size and flag arguments are ignored and the whole buffer is mapped write-only. The
// target comes from Data, so Data must run first.
void* Buffer::Map(size_t, size_t, int)
{
    GLLoaderContext& gl = GLC();
    gl.glBindBuffer(Use, GLBuffer);
    return gl.glMapBuffer(Use, GL_WRITE_ONLY);
}

bool Buffer::Unmap(void*)
{
    GLLoaderContext& gl = GLC();
    gl.glBindBuffer(Use, GLBuffer);
    // GL_FALSE from glUnmapBuffer means the store's contents were lost, and this returns false.
    return gl.glUnmapBuffer(Use) == GL_TRUE;
}

// Creates the GL name on the first call and reuses it afterwards. Index buffers go to the
// element-array target and everything else to the array target. Buffer_ReadOnly selects the
// static-draw hint.
bool Buffer::Data(int use, const void* data, size_t size)
{
    GLLoaderContext& gl = GLC();
    Size = size;
    Use = (use & Buffer_TypeMask) == Buffer_Index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    if (!GLBuffer)
        gl.glGenBuffers(1, &GLBuffer);
    gl.glBindBuffer(Use, GLBuffer);
    gl.glBufferData(Use, GLsizeiptr(size), data, (use & Buffer_ReadOnly) ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
    return true;
}

// ----------------------------------------------------------------- Texture

Texture::Texture(RenderParams* params, int width, int height)
    : IsExternal(false), Params(params), TexId(0), Width(width), Height(height)
{
    // With a zero dimension no name is generated and TexId stays 0.
    if (width != 0 && height != 0)
        glGenTextures(1, &TexId);
}

Texture::~Texture()
{
    if (TexId && !IsExternal)
        glDeleteTextures(1, &TexId);
}

void Texture::SetExternalTexture(GLuint texId, const Size<int>& size)
{
    // Deletes a name this object generated, unless it is the one being adopted. External names are
    // never deleted by this object.
    if (!IsExternal && TexId && TexId != texId)
        glDeleteTextures(1, &TexId);
    TexId = texId;
    Width = size.w;
    Height = size.h;
    IsExternal = true;
}

void Texture::SetSampleMode(int mode)
{
    GLLoaderContext& gl = GLC();
    // Binds to whichever texture unit is active, replacing that unit's binding.
    glBindTexture(GL_TEXTURE_2D, TexId);

    float anisotropy = 0.0f;
    switch (mode & Sample_FilterMask)
    {
    case Sample_Linear:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        anisotropy = 1.0f;
        break;
    case Sample_Nearest:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        anisotropy = 1.0f;
        break;
    case Sample_Anisotropic:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        anisotropy = 8.0f;
        break;
    default:
        break;
    }
    // An unknown filter leaves anisotropy at 0, so the parameter is not touched. The parameter is
    // also skipped when the extension is absent.
    if (anisotropy > 0.0f && gl.HasEXTTextureFilterAnisotropic)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);

    GLint wrap = 0;
    switch (mode & Sample_AddressMask)
    {
    case Sample_Repeat:
        wrap = GL_REPEAT;
        break;
    case Sample_Clamp:
        wrap = GL_CLAMP_TO_EDGE;
        break;
    case Sample_ClampBorder:
        wrap = GL_CLAMP_TO_BORDER;
        break;
    default:
        break;
    }
    // An unknown address mode leaves the wrap parameters as they were.
    if (wrap)
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
}

void Texture::Set(int unit, ShaderStage) const
{
    GLC().glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, TexId);
}

// ----------------------------------------------------------------- shaders

ShaderBase::ShaderBase(RenderParams* params, ShaderStage stage)
    : Shader(stage), Params(params), UniformBlock(nullptr), UniformBlockSize(0), UniformTable(nullptr),
      UniformCount(0)
{
}

ShaderBase::~ShaderBase()
{
    FreeBlock(UniformBlock);
}

// The table pointer is stored, not copied, so the table must outlive the shader. The block size is
// the last entry's offset plus size, which assumes the last entry ends highest. For example, the
// timewarp table gives 80 + 64 = 144 bytes.
void ShaderBase::SetUniformTable(const UniformDesc* table, int count)
{
    FreeBlock(UniformBlock);
    UniformBlock = nullptr;
    UniformBlockSize = 0;
    if (table && count > 0)
    {
        UniformTable = table;
        UniformCount = count;
        UniformBlockSize = table[count - 1].Offset + table[count - 1].Size;
        UniformBlock = static_cast<unsigned char*>(AllocBlock(size_t(UniformBlockSize)));
    }
    else
    {
        UniformTable = nullptr;
        UniformCount = 0;
    }
}

const UniformDesc* ShaderBase::FindUniform(const char* name) const
{
    if (!name || !UniformTable)
        return nullptr;
    for (int i = 0; i < UniformCount; ++i)
        if (std::strcmp(UniformTable[i].Name, name) == 0)
            return &UniformTable[i];
    return nullptr;
}

bool ShaderBase::SetUniform(const char* name, int count, const float* values)
{
    const UniformDesc* desc = FindUniform(name);
    if (!desc)
        return false;
    // Never more than the entry holds.
    int maxCount = desc->Size / int(sizeof(float));
    if (count > maxCount)
        count = maxCount;
    // Still returns true when nothing is copied, as long as the name was found.
    if (UniformBlock && values && count > 0 && desc->Offset + desc->Size <= UniformBlockSize)
        std::memcpy(UniformBlock + desc->Offset, values, size_t(count) * sizeof(float));
    return true;
}

// Copies exactly the entry's byte size; the count argument is ignored.
bool ShaderBase::SetUniformRaw(const char* name, int, const void* data)
{
    const UniformDesc* desc = FindUniform(name);
    if (!desc)
        return false;
    if (UniformBlock && data && desc->Size > 0 && desc->Offset + desc->Size <= UniformBlockSize)
        std::memcpy(UniformBlock + desc->Offset, data, size_t(desc->Size));
    return true;
}

template <ShaderStage SStage, GLenum SType>
ShaderImpl<SStage, SType>::~ShaderImpl()
{
    if (GLShader)
        GLC().glDeleteShader(GLShader);
}

template <ShaderStage SStage, GLenum SType>
bool ShaderImpl<SStage, SType>::Compile(const char* source)
{
    // The GL shader is created on the first compile and reused by later compiles. Returns false
    // for a null source or a failed compile.
    GLLoaderContext& gl = GLC();
    if (!source)
        return false;
    if (!GLShader)
        GLShader = gl.glCreateShader(SType);
    gl.glShaderSource(GLShader, 1, &source, nullptr);
    gl.glCompileShader(GLShader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(GLShader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[1024];
        gl.glGetShaderInfoLog(GLShader, sizeof(log), nullptr, log);
        return false;
    }
    return true;
}

// Explicit instantiations, so the two shader kinds can be used from other files.
template class ShaderImpl<Shader_Vertex, GL_VERTEX_SHADER>;
template class ShaderImpl<Shader_Fragment, GL_FRAGMENT_SHADER>;

// ----------------------------------------------------------------- ShaderSet

ShaderSet::ShaderSet() : Program(0), ProjLocation(-1), ViewLocation(-1), UsesLighting(false)
{
    for (GLint& location : TextureLocations)
        location = -1;
    // The program is created at construction, so a current context is needed.
    Program = GLC().glCreateProgram();
}

ShaderSet::~ShaderSet()
{
    if (Program)
        GLC().glDeleteProgram(Program);
}

// Returns false for a null shader or an out-of-range stage. Otherwise it returns the link result
// whenever both stages are present, so replacing either stage later relinks the program.
bool ShaderSet::SetShader(Shader* shader)
{
    if (!shader || shader->Stage < 0 || shader->Stage >= Shader_Count)
        return false;
    GLLoaderContext& gl = GLC();
    int stage = shader->Stage;
    // A replaced stage leaves the program, or the next link would see two of them.
    if (Shaders[stage] && Shaders[stage] != shader && Shaders[stage]->GetGLShader())
        gl.glDetachShader(Program, Shaders[stage]->GetGLShader());
    // Re-setting the shader already held skips a second attach.
    bool attached = Shaders[stage] == shader;
    Shaders[stage] = shader;
    if (!attached && shader->GetGLShader())
        gl.glAttachShader(Program, shader->GetGLShader());

    if (Shaders[Shader_Vertex] && Shaders[Shader_Fragment])
        return Link();
    return true;
}

void ShaderSet::UnsetShader(int stage)
{
    if (stage < 0 || stage >= Shader_Count || !Shaders[stage])
        return;
    // The detached shader's reference is released by Clear.
    if (Shaders[stage]->GetGLShader())
        GLC().glDetachShader(Program, Shaders[stage]->GetGLShader());
    Shaders[stage].Clear();
}

void ShaderSet::Set(PrimitiveType prim) const
{
    // Makes the program current, then lets each held stage apply its own state for the primitive
    // type.
    GLC().glUseProgram(Program);
    for (const Ptr<Shader>& shader : Shaders)
        if (shader)
            shader->Set(prim);
}

bool ShaderSet::Link()
{
    GLLoaderContext& gl = GLC();
    // On failure this returns false and keeps the uniform list from the previous successful link.
    gl.glLinkProgram(Program);
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(Program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        char log[1024];
        gl.glGetProgramInfoLog(Program, sizeof(log), nullptr, log);
        return false;
    }

    // The program must be current for the glUniform1i sampler assignments below.
    gl.glUseProgram(Program);
    Uniforms.Clear();
    UsesLighting = false;

    GLint active = 0;
    gl.glGetProgramiv(Program, GL_ACTIVE_UNIFORMS, &active);
    for (GLint i = 0; i < active; ++i)
    {
        // Names longer than 31 characters come back truncated, and the truncated form is what gets
        // stored.
        char name[32];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        gl.glGetActiveUniform(Program, GLuint(i), sizeof(name), &length, &size, &type, name);
        // A size of 0 stops the scan.
        if (size == 0)
            break;
        GLint location = gl.glGetUniformLocation(Program, name);
        // Array uniforms are reported as name[0]. The location is taken first, then the bracket is
        // cut off so FindUniform matches the base name.
        if (char* bracket = std::strchr(name, '['))
            *bracket = '\0';

        int floats = 0;
        switch (type)
        {
        case GL_FLOAT: floats = 1; break;
        case GL_FLOAT_VEC2: floats = 2; break;
        case GL_FLOAT_VEC3: floats = 3; break;
        case GL_FLOAT_VEC4: floats = 4; break;
        case GL_FLOAT_MAT3: floats = 12; break;
        case GL_FLOAT_MAT4: floats = 16; break;
        default: break;
        }
        // Samplers and other non-float types are left out of the list.
        if (!floats)
            continue;
        Uniform u;
        u.Name = name;
        u.Location = location;
        u.ArraySize = size;
        u.Floats = floats;
        Uniforms.PushBack(u);
        if (std::strcmp(name, "LightCount") == 0)
            UsesLighting = true;
    }

    ProjLocation = gl.glGetUniformLocation(Program, "Proj");
    ViewLocation = gl.glGetUniformLocation(Program, "View");

    for (GLint& location : TextureLocations)
        location = -1;
    // Units are assigned in order, Texture0 to unit 0 and so on up to 7, stopping at the first
    // missing name. If only Texture0 and Texture2 exist, Texture2 gets no unit. "Texture7" plus
    // its terminator fits in the 10-byte buffer.
    for (int i = 0; i < 8; ++i)
    {
        char texName[10];
        std::snprintf(texName, sizeof(texName), "Texture%d", i);
        TextureLocations[i] = gl.glGetUniformLocation(Program, texName);
        if (TextureLocations[i] < 0)
            break;
        gl.glUniform1i(TextureLocations[i], i);
    }
    return true;
}

const ShaderSet::Uniform* ShaderSet::FindUniform(const char* name) const
{
    if (!name)
        return nullptr;
    for (UPInt i = 0; i < Uniforms.GetSize(); ++i)
        if (Uniforms[i].Name == name)
            return &Uniforms[i];
    return nullptr;
}

bool ShaderSet::SetUniform(const char* name, int count, const float* values)
{
    const Uniform* u = FindUniform(name);
    if (!u)
        return false;
    GLLoaderContext& gl = GLC();
    gl.glUseProgram(Program);
    // Vector counts are divided by the component count; for example, count 4 on a vec2 uploads 2
    // elements. Matrices always upload one element with GL transposing.
    switch (u->Floats)
    {
    case 1: gl.glUniform1fv(u->Location, count, values); break;
    case 2: gl.glUniform2fv(u->Location, count / 2, values); break;
    case 3: gl.glUniform3fv(u->Location, count / 3, values); break;
    case 4: gl.glUniform4fv(u->Location, count / 4, values); break;
    case 12: gl.glUniformMatrix3fv(u->Location, 1, GL_TRUE, values); break;
    case 16: gl.glUniformMatrix4fv(u->Location, 1, GL_TRUE, values); break;
    default: break;
    }
    return true;
}

namespace {
// Writes M.M[c][r] at out[r * 4 + c], so M.M[1][0] lands at out[1]; out holds M column after
// column.
void TransposedCopy(const Matrix4f& m, float out[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = m.M[c][r];
}
} // namespace

bool ShaderSet::SetUniform4x4f(const char* name, const Matrix4f& m)
{
    float copy[16];
    TransposedCopy(m, copy);
    return SetUniform(name, 16, copy);
}

bool ShaderSet::SetUniform3x3f(const char* name, const Matrix4f& m)
{
    float copy[16];
    TransposedCopy(m, copy);
    // Passes 12 so the count matches the 12 floats recorded for a MAT3, although SetUniform
    // ignores the count for matrices.
    return SetUniform(name, 12, copy);
}

// ----------------------------------------------------------------- ShaderFill

void ShaderFill::Set(PrimitiveType prim) const
{
    if (Shaders)
        Shaders->Set(prim);
    // Each texture goes to the unit matching its slot, after the program is bound.
    for (int unit = 0; unit < MaxTextures; ++unit)
        if (Textures[unit])
            Textures[unit]->Set(unit, Shader_Fragment);
}

void ShaderFill::SetTexture(int unit, Texture* texture)
{
    // Out-of-range units are ignored.
    if (unit < 0 || unit >= MaxTextures)
        return;
    Textures[unit] = texture;
}

// ----------------------------------------------------------------- Context

::Display* GetCurrentDisplay()
{
    GLLoaderContext& gl = GLC();
    // Uses the loader's glXGetCurrentDisplay when it is loaded, otherwise the linked one.
    return gl.glXGetCurrentDisplay ? gl.glXGetCurrentDisplay() : glXGetCurrentDisplay();
}

Context::Context()
    : Initialized(false), Owned(true), FillCount(0), Display(nullptr), Drawable(0), GLContext(nullptr)
{
    std::memset(&Visual, 0, sizeof(Visual));
}

void Context::InitFromCurrent()
{
    SaveCurrent();
    // If the drawable gives no visual, Visual stays zeroed, and a later CreateShared from this
    // context yields no GL context.
    if (!SDKWindow::GetVisualFromDrawable(Drawable, &Visual))
    {
        LogError("[Context] Unable to obtain x11 visual from context");
        std::memset(&Visual, 0, sizeof(Visual));
    }
}

void Context::SaveCurrent()
{
    // An owned context is released before its handles are overwritten. FillCount counts each
    // capture or creation.
    Destroy();
    ++FillCount;
    Initialized = true;
    // The captured context belongs to its creator, so Destroy leaves it alone.
    Owned = false;
    Display = GetCurrentDisplay();
    Drawable = glXGetCurrentDrawable();
    GLContext = glXGetCurrentContext();
    std::memset(&Visual, 0, sizeof(Visual));
}

void Context::CreateShared(Context& other)
{
    // Returns without change when other is uninitialized.
    if (!other.Initialized)
        return;
    Destroy();
    ++FillCount;
    Initialized = true;
    Owned = true;
    Display = other.Display;
    Drawable = other.Drawable;
    // Display, drawable and visual are copied from other, and the new context shares objects with
    // other's context.
    Visual = other.Visual;
    // glXCreateContext dereferences the visual: without one there is no context.
    GLContext = (Display && Visual.visual) ? glXCreateContext(Display, &Visual, other.GLContext, True) : nullptr;
}

void Context::Destroy()
{
    // Only a context this object created is destroyed. The flags are reset either way, leaving
    // Initialized false.
    if (Initialized && Owned && GLContext)
    {
        glXDestroyContext(Display, GLContext);
        GLContext = nullptr;
    }
    Initialized = false;
    Owned = true;
}

int Context::Bind()
{
    if (!GLContext)
        return 0;
    // Prefers whatever drawable is current and falls back to the stored one. Returns
    // glXMakeCurrent's result, or 0 when there is no context.
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!drawable)
        drawable = Drawable;
    return glXMakeCurrent(Display, drawable, GLContext);
}

void Context::Unbind()
{
    // Releases the current context on this display.
    glXMakeCurrent(Display, None, nullptr);
}

}}} // namespace TAV::CAPI::GL
