/*
 * Implements the GL objects behind buffers, shaders, shader sets and renderbuffers, each calling
 * through the current loader context and deleting its GL name in its destructor. A ShaderSet
 * attaches one shader per stage and links once vertex and fragment shaders are both present. At
 * link time it records its float uniforms with their float counts plus the Proj, View and TextureN
 * locations; SetUniform and SetUniform4x4f then upload by name from that record.
 */
#include "Render/Render_GL_Resources.h"

#include "Foundation/TAV_Log.h"

#include <cstdio>
#include <cstring>

namespace TAV { namespace Render { namespace GL {

namespace {

GLLoaderContext* Calls() { return GLLoaderContext::GetCurrent(); }

// False with the object's info log written to the log when its status
// query says the step failed.
template <class GetStatus, class GetInfoLog>
bool CheckStatus(GLuint object, GLenum status, GetStatus getStatus, GetInfoLog getInfoLog, const char* what) {
    GLint ok = 0;
    getStatus(object, status, &ok);
    if (ok)
        return true;
    // The info log is cut to 1023 characters plus its terminator.
    char info[1024] = {};
    getInfoLog(object, GLsizei(sizeof(info)), nullptr, info);
    LogError("%s: %s", what, info);
    return false;
}

// A 3x3 matrix counts as 12 floats because SetUniform takes it as three rows of four.
int FloatsPerElement(GLenum type) {
    switch (type) {
    case GL_FLOAT:
        return 1;
    case GL_FLOAT_VEC2:
        return 2;
    case GL_FLOAT_VEC3:
        return 3;
    case GL_FLOAT_VEC4:
        return 4;
    case GL_FLOAT_MAT3:
        return 12;
    case GL_FLOAT_MAT4:
        return 16;
    default:
        return 0; // samplers and integers get no entry
    }
}

} // namespace

// ------------------------------------------------------------------ Buffer

Buffer::~Buffer() {
    if (GLBuffer)
        Calls()->glDeleteBuffers(1, &GLBuffer);
}

bool Buffer::Data(int usage, const void* data, size_t size) {
    GLLoaderContext* gl = Calls();
    // The target is chosen again on each call, while the GL name is generated only once.
    Target = (usage & Buffer_TypeMask) == Buffer_Index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    if (!GLBuffer)
        gl->glGenBuffers(1, &GLBuffer);
    gl->glBindBuffer(Target, GLBuffer);
    // glBufferData replaces the whole store; size is in bytes.
    gl->glBufferData(Target, GLsizeiptr(size), data, (usage & Buffer_Static) ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
    return true;
}

// start, size and flags are ignored: the whole buffer is mapped write-only, after binding it
// because glMapBuffer acts on the bound buffer.
void* Buffer::Map(size_t start, size_t size, int flags) {
    (void)start;
    (void)size;
    (void)flags;
    GLLoaderContext* gl = Calls();
    gl->glBindBuffer(Target, GLBuffer);
    return gl->glMapBuffer(Target, GL_WRITE_ONLY);
}

bool Buffer::Unmap(void* mapped) {
    (void)mapped;
    GLLoaderContext* gl = Calls();
    gl->glBindBuffer(Target, GLBuffer);
    // glUnmapBuffer returns GL_FALSE when the store's contents were lost while mapped, which
    // becomes false here.
    return gl->glUnmapBuffer(Target) == GL_TRUE;
}

// ------------------------------------------------------------------ Shader

Shader::~Shader() {
    if (GLShader)
        Calls()->glDeleteShader(GLShader);
}

bool Shader::Compile(const char* source) {
    GLLoaderContext* gl = Calls();
    // The GL object is created on the first compile; later compiles replace the source of the same
    // object.
    if (!GLShader) {
        GLenum type = 0;
        if (Stage == Shader_Vertex)
            type = GL_VERTEX_SHADER;
        else if (Stage == Shader_Fragment)
            type = GL_FRAGMENT_SHADER;
        GLShader = gl->glCreateShader(type);
    }
    gl->glShaderSource(GLShader, 1, &source, nullptr);
    gl->glCompileShader(GLShader);
    return CheckStatus(GLShader, GL_COMPILE_STATUS, gl->glGetShaderiv, gl->glGetShaderInfoLog,
                       "GL shader compilation failed");
}

// --------------------------------------------------------------- ShaderSet

ShaderSet::ShaderSet() { Prog = Calls()->glCreateProgram(); }

ShaderSet::~ShaderSet() {
    if (Prog)
        Calls()->glDeleteProgram(Prog);
    UniformInfo.Clear();
}

bool ShaderSet::SetShaderAndLink(Render::Shader* shader) {
    if (!shader)
        return false;
    const int stage = shader->GetStage();
    // Out-of-range stages are rejected before indexing Shaders.
    if (stage < 0 || stage >= Shader_Count)
        return false;
    // A replaced shader leaves the program, or the next link sees two of one stage.
    GLLoaderContext* gl = Calls();
    if (Shaders[stage])
        gl->glDetachShader(Prog, static_cast<Shader*>(Shaders[stage].GetPtr())->GetName());
    Shaders[stage] = shader;
    // Only the GL device's shaders carry a GL object.
    gl->glAttachShader(Prog, static_cast<Shader*>(shader)->GetName());
    // Until both shaders are present the program stays unlinked and the call still returns true.
    if (Shaders[Shader_Vertex] && Shaders[Shader_Fragment])
        return Link();
    return true;
}

void ShaderSet::UnsetShader(ShaderStage stage) {
    // An out-of-range or empty stage is ignored.
    if (stage < 0 || stage >= Shader_Count || !Shaders[stage])
        return;
    Calls()->glDetachShader(Prog, static_cast<Shader*>(Shaders[stage].GetPtr())->GetName());
    Shaders[stage].Clear();
}

void ShaderSet::Set(PrimitiveType prim) const {
    (void)prim;
    Calls()->glUseProgram(Prog);
}

bool ShaderSet::Link() {
    GLLoaderContext* gl = Calls();
    // Bindings take effect only at the next glLinkProgram, so they precede it; the locations match
    // the attribute indices Render points at.
    gl->glBindAttribLocation(Prog, 0, "Position");
    gl->glBindAttribLocation(Prog, 1, "Color");
    gl->glBindAttribLocation(Prog, 2, "TexCoord");
    gl->glBindAttribLocation(Prog, 3, "TexCoord1");
    gl->glBindAttribLocation(Prog, 4, "Normal");
    // The distortion meshes' first and third coordinate pairs sit where
    // their vertex layout puts them (an unused name binds nothing).
    gl->glBindAttribLocation(Prog, 2, "TexCoord0");
    gl->glBindAttribLocation(Prog, 4, "TexCoord2");
    gl->glLinkProgram(Prog);
    if (!CheckStatus(Prog, GL_LINK_STATUS, gl->glGetProgramiv, gl->glGetProgramInfoLog, "GL program link failed"))
        return false;

    // glUniform1i below applies to the current program.
    gl->glUseProgram(Prog);
    UniformInfo.Clear();
    UsesLightingFlag = false;
    LightingVer = 0;

    GLint active = 0;
    gl->glGetProgramiv(Prog, GL_ACTIVE_UNIFORMS, &active);
    for (GLint i = 0; i < active; ++i) {
        // Names are cut at 31 characters.
        char name[32] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl->glGetActiveUniform(Prog, GLuint(i), sizeof(name), &length, &size, &type, name);
        // A size of 0 stops the scan, skipping any later uniforms.
        if (size == 0)
            break;
        const GLint location = gl->glGetUniformLocation(Prog, name);
        // An array reported as LightPos[0] is entered as LightPos.
        if (char* bracket = std::strchr(name, '['))
            *bracket = '\0';
        const int elements = FloatsPerElement(type);
        // Samplers and integer uniforms get 0 and are skipped, so SetUniform cannot find them.
        if (elements == 0)
            continue;
        // Example: a vec4 array reported as "LightPos[0]" with size 8 is entered as LightPos, size
        // 8, 4 floats per element.
        UniformInfo.PushBack(Uniform{String(name), location, size, elements});
        if (std::strcmp(name, "LightCount") == 0)
            UsesLightingFlag = true;
    }

    ProjLoc = gl->glGetUniformLocation(Prog, "Proj");
    ViewLoc = gl->glGetUniformLocation(Prog, "View");
    // Texture0 gets unit 0, Texture1 unit 1 and so on; the scan stops at the first missing name,
    // so no later name is assigned.
    for (int i = 0; i < MaxTextures; ++i) {
        char texName[16];
        std::snprintf(texName, sizeof(texName), "Texture%d", i);
        TexLoc[i] = gl->glGetUniformLocation(Prog, texName);
        if (TexLoc[i] < 0)
            break;
        gl->glUniform1i(TexLoc[i], i);
    }
    return true;
}

const ShaderSet::Uniform* ShaderSet::FindUniform(const char* name) const {
    if (!name)
        return nullptr;
    // Exact, case-sensitive linear search over the uniforms recorded at link.
    for (const Uniform& u : UniformInfo)
        if (std::strcmp(u.Name.ToCStr(), name) == 0)
            return &u;
    return nullptr;
}

bool ShaderSet::SetUniform(const char* name, int count, const float* values) {
    const Uniform* found = FindUniform(name);
    if (!found)
        return false;
    const Uniform& u = *found;
    GLLoaderContext* gl = Calls();
    gl->glUseProgram(Prog);
    // count is in floats: for a vec4 uniform count 8 uploads two elements, and a remainder is
    // dropped, as count 7 uploads one.
    switch (u.Elements) {
    case 1:
        gl->glUniform1fv(u.Location, count, values);
        break;
    case 2:
        gl->glUniform2fv(u.Location, count / 2, values);
        break;
    case 3:
        gl->glUniform3fv(u.Location, count / 3, values);
        break;
    case 4:
        gl->glUniform4fv(u.Location, count / 4, values);
        break;
    case 12: {
        // Three rows of four floats; GL reads three rows of three.
        if (count < 12)
            break;
        // Drops each row's fourth float, taking values 0-2, 4-6 and 8-10, and uploads with the
        // transpose flag since they are rows.
        const float m[9] = {values[0], values[1], values[2], values[4],  values[5],
                            values[6], values[8], values[9], values[10]};
        gl->glUniformMatrix3fv(u.Location, 1, GL_TRUE, m);
        break;
    }
    case 16:
        if (count >= 16)
            gl->glUniformMatrix4fv(u.Location, 1, GL_TRUE, values);
        break;
    default:
        break;
    }
    // True once the name is found, even when a matrix count was too small and nothing was sent.
    return true;
}

bool ShaderSet::SetUniform4x4f(const char* name, const Matrix4f& m) {
    if (const Uniform* u = FindUniform(name)) {
        GLLoaderContext* gl = Calls();
        gl->glUseProgram(Prog);
        // Row-major: uploaded with the transpose flag.
        gl->glUniformMatrix4fv(u->Location, 1, GL_TRUE, &m.M[0][0]);
        return true;
    }
    // False when the name was not recorded at link.
    return false;
}

// ----------------------------------------------------------------- RBuffer

RBuffer::RBuffer(GLenum format, GLint width, GLint height) : Width(width), Height(height) {
    // Storage is allocated here with the given format and one sample; the binding is left at 0
    // afterwards, not restored to any earlier one.
    GLLoaderContext* gl = Calls();
    gl->glGenRenderbuffers(1, &BufId);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, BufId);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

RBuffer::~RBuffer() {
    if (BufId)
        Calls()->glDeleteRenderbuffers(1, &BufId);
}

}}} // namespace TAV::Render::GL
