/*
 * Implements the OpenGL render device on top of the framework's loader context. The constructor
 * makes that context current, installs debug logging, probes the GL version and compiles every
 * built-in shader with the matching prologue, then creates a default fill and two framebuffer
 * objects. SetRenderTarget and ResolveMsaa share those framebuffers and the depth-texture cache.
 * Render binds the fill's program, uploads the column-major projection and view, points five
 * vertex attributes at a layout chosen by mesh type, and draws. ShutdownGL releases the GL objects
 * and can run twice, once from Shutdown and once from the destructor.
 */
#include "Render/Render_GL_Device.h"

#include <cassert>
#include <cstring>

namespace TAV { namespace Render { namespace GL {

namespace {

// Every entry point beyond GL 1.1 is called through whichever loader context is current, so
// InitLoader must have run before any of these helpers is used.
GLLoaderContext* Calls() { return GLLoaderContext::GetCurrent(); }

// The framework's loader context exists before main, like the runtime's.
GLLoaderContext& FrameworkLoaderContext = GetLoaderContext();

// Writes the row-major matrix out column by column, the order glUniformMatrix4fv expects without
// its transpose flag; for example row 0, column 3 lands at out[12].
void Transpose(const Matrix4f& m, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = m.M[r][c];
}

// A null texture gives name 0, which detaches whatever was attached when passed to
// glFramebufferTexture2D.
GLuint TextureName(Render::Texture* texture) {
    return texture ? static_cast<Texture*>(texture)->GetName() : 0;
}

// A null texture, or one with a single sample, attaches as a plain 2D texture.
GLenum AttachTarget(Render::Texture* texture) {
    return texture && texture->GetSamples() > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
}

GLuint BufferName(Render::Buffer* buffer) { return buffer ? static_cast<Buffer*>(buffer)->GetName() : 0; }

// The GL shader set behind a fill, when it has one.
ShaderSet* FillShaders(const Fill* fill) {
    // Null when the fill is not a ShaderFill or its shaders are not the GL ShaderSet; Render then
    // uploads no matrices or lighting.
    const ShaderFill* shaderFill = dynamic_cast<const ShaderFill*>(fill);
    return shaderFill ? dynamic_cast<ShaderSet*>(shaderFill->GetShaders()) : nullptr;
}

// The offset is a byte offset into the bound GL_ARRAY_BUFFER, passed in the pointer argument as GL
// requires for buffer-backed arrays.
void AttribPointer(GLuint location, GLint components, GLenum type, bool normalised, int stride, int offset) {
    Calls()->glVertexAttribPointer(location, components, type, normalised ? GL_TRUE : GL_FALSE, stride,
                                   reinterpret_cast<const void*>(UPInt(offset)));
}

} // namespace

const char* ShaderPrologueFor(int version) { return version >= 302 ? ShaderPrologue150 : ShaderPrologue110; }

RenderDevice::RenderDevice() {
    // The projection is the identity until ApplyProjection is called.
    Transpose(Matrix4f(), ProjT);

    // The loader context must be current before the debug callback, version probe and shader
    // compiles call through it; debug output goes in first so driver messages from those steps
    // reach the log.
    InitLoader();
    InstallDebugOutput(DebugCallbackControl);
    ProbeVersion(GLVersionInfo);

    const char* prologue = ShaderPrologueFor(GLVersionInfo.Version);
    const size_t prologueLength = std::strlen(prologue);
    // Builds prologue + source in one buffer: a 30-byte prologue and a 200-byte source take 231
    // bytes, the second copy bringing the source's terminator. If allocation fails the slot stays
    // empty, and LoadBuiltinShader returns null for it.
    auto compile = [&](Ptr<Shader>& slot, ShaderStage stage, const char* source) {
        const size_t length = std::strlen(source);
        char* text = static_cast<char*>(Allocator::GetInstance()->Alloc(prologueLength + length + 1));
        if (!text)
            return;
        std::memcpy(text, prologue, prologueLength);
        std::memcpy(text + prologueLength, source, length + 1);
        Shader* shader = new Shader(this, stage);
        // A failed compile is logged by Shader::Compile, and the shader is stored all the same.
        shader->Compile(text);
        slot = *shader;
        // Freed once Compile returns, since glShaderSource keeps its own copy of the text.
        Allocator::GetInstance()->Free(text);
    };
    for (int i = 0; i < VShader_Count; ++i)
        compile(VertexShaders[i], Shader_Vertex, BuiltinVertexShaderSources[i]);
    for (int i = 0; i < FShader_Count; ++i)
        compile(FragShaders[i], Shader_Fragment, BuiltinFragmentShaderSources[i]);

    // The default fill pairs the built-in vertex and fragment shaders at index 1; Render,
    // RenderModel and GetSimpleFill fall back to it.
    ShaderSet* shaders = new ShaderSet;
    shaders->SetShader(VertexShaders[1]);
    shaders->SetShader(FragShaders[1]);
    DefaultFill = *new ShaderFill(*shaders);

    GLLoaderContext* gl = Calls();
    // CurrentFbo carries render targets and resolve destinations, MsaaFbo resolve sources.
    gl->glGenFramebuffers(1, &CurrentFbo);
    gl->glGenFramebuffers(1, &MsaaFbo);
    // Vao stays 0 without vertex-array support, and the draw calls then bind none.
    if (GLVersionInfo.SupportsVAO && gl->glGenVertexArrays)
        gl->glGenVertexArrays(1, &Vao);
}

// Calls ShutdownGL directly rather than the virtual Shutdown; after an earlier Shutdown the zeroed
// names make its GL deletes skip.
RenderDevice::~RenderDevice() {
    ShutdownGL();
    DepthBuffers.Clear();
    CurRenderTarget.Clear();
}

void RenderDevice::Shutdown() {
    ShutdownGL();
}

void RenderDevice::ShutdownGL() {
    Render::RenderDevice::Shutdown();
    GLLoaderContext* gl = Calls();
    if (CurrentFbo)
        gl->glDeleteFramebuffers(1, &CurrentFbo);
    if (MsaaFbo)
        gl->glDeleteFramebuffers(1, &MsaaFbo);
    // Zeroing the names is what lets a second ShutdownGL, such as the destructor's after Shutdown,
    // skip the deletes.
    CurrentFbo = MsaaFbo = 0;
    if (Vao && gl->glDeleteVertexArrays)
        gl->glDeleteVertexArrays(1, &Vao);
    Vao = 0;
    for (Ptr<Shader>& shader : VertexShaders)
        shader.Clear();
    for (Ptr<Shader>& shader : FragShaders)
        shader.Clear();
    DefaultFill.Clear();
    DepthBuffers.Clear();
    // Unregistered last, so driver messages raised by the deletes above still reach the log.
    RemoveDebugOutput(DebugCallbackControl);
}

void RenderDevice::SetViewport(const Viewport& vp) {
    glViewport(vp.x, vp.y, vp.w, vp.h);
}

void RenderDevice::Clear(float r, float g, float b, float a, float depth, bool clearColor, bool clearDepth) {
    glClearColor(r, g, b, a);
    glClearDepth(depth);
    // With both flags false this clears nothing.
    glClear((clearColor ? GL_COLOR_BUFFER_BIT : 0) | (clearDepth ? GL_DEPTH_BUFFER_BIT : 0));
}

void RenderDevice::WaitUntilGpuIdle() {
    // glFinish blocks until every earlier command has completed, not merely been submitted.
    glFlush();
    glFinish();
}

void RenderDevice::Flush() {
    glFlush();
}

Render::Buffer* RenderDevice::CreateBuffer() {
    return new Buffer(this);
}

Render::ShaderSet* RenderDevice::CreateShaderSet() {
    return new ShaderSet;
}

// An out-of-range stage or index returns null, as does a slot whose compile buffer could not be
// allocated.
Render::Shader* RenderDevice::LoadBuiltinShader(ShaderStage stage, int index) {
    if (stage == Shader_Vertex && index >= 0 && index < VShader_Count)
        return VertexShaders[index];
    if (stage == Shader_Fragment && index >= 0 && index < FShader_Count)
        return FragShaders[index];
    return nullptr;
}

void RenderDevice::BeginRendering() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    // Clockwise triangles count as front faces, so with culling on (back faces by default)
    // counter-clockwise ones are dropped.
    glFrontFace(GL_CW);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Linear search keyed on width, height and sample count; a 1280x720 target with 4 samples and one
// with 1 sample get separate depth textures.
Render::Texture* RenderDevice::GetDepthBuffer(int width, int height, int samples) {
    for (const Ptr<Render::Texture>& t : DepthBuffers)
        if (t->GetWidth() == width && t->GetHeight() == height && t->GetSamples() == samples)
            return t;
    // The sample count is ORed into the format word; a failed creation returns null and caches
    // nothing, so the next call tries again.
    Render::Texture* depth = CreateTexture(Texture_Depth | Texture_RenderTarget | samples, width, height, nullptr, 1);
    if (!depth)
        return nullptr;
    DepthBuffers.PushBack(Ptr<Render::Texture>(*depth));
    return depth;
}

void RenderDevice::SetRenderTarget(Render::Texture* color, Render::Texture* depth) {
    // Recorded before the null check, so a null colour also clears the recorded target.
    CurRenderTarget = color;
    GLLoaderContext* gl = Calls();
    if (!color) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    // Depth uses the colour's attach target, so a multisampled colour needs the multisampled depth
    // that GetDepthBuffer matches by sample count.
    const GLenum target = AttachTarget(color);
    if (!depth)
        depth = GetDepthBuffer(color->GetWidth(), color->GetHeight(), color->GetSamples());
    gl->glBindFramebuffer(GL_FRAMEBUFFER, CurrentFbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, TextureName(color), 0);
    // Without a depth texture any earlier depth attachment is removed and the target renders with
    // no depth buffer.
    if (depth)
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, TextureName(depth), 0);
    else
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    // An incomplete framebuffer shows as missing output.
    gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

void RenderDevice::ResolveMsaa(Render::Texture* source, Render::Texture* destination) {
    if (!source || !destination)
        return;
    GLLoaderContext* gl = Calls();
    // Source goes on the read framebuffer, destination on the draw framebuffer; the destination is
    // always attached as a plain 2D texture.
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, MsaaFbo);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, AttachTarget(source), TextureName(source),
                               0);
    // Both depth attachments are removed, leaving only the colour attachments the blit copies.
    gl->glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
    gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, TextureName(destination),
                               0);
    gl->glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    // Unequal sizes are scaled with nearest filtering; equal sizes give a one-to-one copy.
    gl->glBlitFramebuffer(0, 0, source->GetWidth(), source->GetHeight(), 0, 0, destination->GetWidth(),
                          destination->GetHeight(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Leaves the default framebuffer bound, so a caller drawing on into a texture must call
    // SetRenderTarget again.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Reads and drops any error the resolve raised, so a later glGetError does not report it.
    glGetError();
}

void RenderDevice::SetDepthMode(bool enable, bool write, CompareFunc func) {
    // Disabling returns before the mask and function are touched, so they keep their earlier
    // values for the next enable.
    if (!enable) {
        glDisable(GL_DEPTH_TEST);
        return;
    }
    GLenum depthFunc;
    switch (func) {
    case Compare_Always:
        depthFunc = GL_ALWAYS;
        break;
    case Compare_Less:
        depthFunc = GL_LESS;
        break;
    case Compare_Greater:
        depthFunc = GL_GREATER;
        break;
    default:
        // With the assert compiled out, an unknown function returns and leaves the depth state as
        // it was.
        assert(!"SetDepthMode: unknown compare function");
        return;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthMask(write ? GL_TRUE : GL_FALSE);
    glDepthFunc(depthFunc);
}

void RenderDevice::ApplyProjection(const Matrix4f& proj) {
    Transpose(proj, ProjT);
}

void RenderDevice::SetLighting(const LightingParams* lighting) {
    Lighting = lighting;
}

void RenderDevice::Render(const Fill* fill, Render::Buffer* vertices, Render::Buffer* indices,
                          const Matrix4f& matrix, int vertexOffset, int count, PrimitiveType prim,
                          MeshType meshType) {
    GLenum mode;
    switch (prim) {
    case Prim_Triangles:
        mode = GL_TRIANGLES;
        break;
    case Prim_Lines:
        mode = GL_LINES;
        break;
    case Prim_TriangleStrip:
        mode = GL_TRIANGLE_STRIP;
        break;
    default:
        // An unknown primitive returns before any GL state changes.
        assert(!"Render: unknown primitive type");
        return;
    }
    if (!fill)
        fill = DefaultFill;
    if (!fill || !vertices)
        return;

    GLLoaderContext* gl = Calls();
    // A core context draws nothing without a vertex array bound, and the
    // immediate-mode calls may come before any model was drawn.
    if (Vao)
        gl->glBindVertexArray(Vao);

    // The uniform uploads below go to whichever program is current, so the fill is set first.
    fill->Set(prim);
    if (ShaderSet* shaders = FillShaders(fill)) {
        // A location of -1 means the program has no such uniform.
        if (shaders->GetProjLoc() >= 0)
            gl->glUniformMatrix4fv(shaders->GetProjLoc(), 1, GL_FALSE, ProjT);
        if (shaders->GetViewLoc() >= 0) {
            float view[16];
            Transpose(matrix, view);
            gl->glUniformMatrix4fv(shaders->GetViewLoc(), 1, GL_FALSE, view);
        }
        // Lighting is pushed only when the set's LightingVer differs from the record's Version, so
        // once per version per shader set; Link resets LightingVer to 0.
        if (shaders->UsesLighting() && Lighting && shaders->LightingVer != Lighting->Version) {
            shaders->LightingVer = Lighting->Version;
            Lighting->Set(shaders);
        }
    }

    gl->glBindBuffer(GL_ARRAY_BUFFER, BufferName(vertices));
    // All five attribute arrays are enabled for each draw and disabled after it, so none stays
    // enabled into a later draw.
    for (GLuint i = 0; i < 5; ++i)
        gl->glEnableVertexAttribArray(i);

    switch (meshType) {
    // 36-byte vertex: position as 2 floats at 0, three float pairs at 8, 16 and 24 on locations 2
    // to 4 (TexCoord0, TexCoord1, TexCoord2 in Link), colour as 4 normalised bytes at 32.
    case Mesh_Distortion:
        AttribPointer(0, 2, GL_FLOAT, false, 36, vertexOffset + 0);
        AttribPointer(1, 4, GL_UNSIGNED_BYTE, true, 36, vertexOffset + 32);
        AttribPointer(2, 2, GL_FLOAT, false, 36, vertexOffset + 8);
        AttribPointer(3, 2, GL_FLOAT, false, 36, vertexOffset + 16);
        AttribPointer(4, 2, GL_FLOAT, false, 36, vertexOffset + 24);
        break;
    case Mesh_Quad:
        // 20-byte vertex: attributes 0 and 1 read 2 floats each, at bytes 0 and 8.
        AttribPointer(0, 2, GL_FLOAT, false, 20, vertexOffset + 0);
        AttribPointer(1, 2, GL_FLOAT, false, 20, vertexOffset + 8);
        break;
    default:
        // 44-byte vertex: position 3 floats (bytes 0-11), colour bytes (12-15), two coordinate
        // pairs (16-31), normal 3 floats (32-43).
        AttribPointer(0, 3, GL_FLOAT, false, 44, vertexOffset + 0);
        AttribPointer(1, 4, GL_UNSIGNED_BYTE, true, 44, vertexOffset + 12);
        AttribPointer(2, 2, GL_FLOAT, false, 44, vertexOffset + 16);
        AttribPointer(3, 2, GL_FLOAT, false, 44, vertexOffset + 24);
        AttribPointer(4, 3, GL_FLOAT, false, 44, vertexOffset + 32);
        break;
    }

    // Indices are 16-bit and read from the start of the index buffer; vertexOffset moves only the
    // attribute pointers, and count is the number of indices, or of vertices when there are none.
    if (indices) {
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, BufferName(indices));
        glDrawElements(mode, count, GL_UNSIGNED_SHORT, nullptr);
    } else {
        glDrawArrays(mode, 0, count);
    }

    for (GLuint i = 0; i < 5; ++i)
        gl->glDisableVertexAttribArray(i);
}

void RenderDevice::RenderSceneMesh(const Fill* fill, Render::Buffer* vertices, Render::Buffer* indices,
                                   const Matrix4f& matrix, int vertexOffset, int count, PrimitiveType prim) {
    Render(fill, vertices, indices, matrix, vertexOffset, count, prim, Mesh_Scene);
}

void RenderDevice::RenderModel(const Matrix4f& matrix, Model* model) {
    if (!model)
        return;
    GLLoaderContext* gl = Calls();
    if (Vao)
        gl->glBindVertexArray(Vao);
    // Buffers are made on the first draw only, so later changes to Vertices or Indices are not
    // uploaded here.
    if (!model->VertexBuffer) {
        Render::Buffer* buffer = CreateBuffer();
        buffer->Data(Buffer_Vertex | Buffer_Static, model->Vertices.GetDataPtr(),
                     model->Vertices.GetSize() * sizeof(Vertex));
        model->VertexBuffer = *buffer;
    }
    if (!model->IndexBuffer) {
        Render::Buffer* buffer = CreateBuffer();
        buffer->Data(Buffer_Index | Buffer_Static, model->Indices.GetDataPtr(),
                     model->Indices.GetSize() * sizeof(UInt16));
        model->IndexBuffer = *buffer;
    }
    // The count is the number of indices, drawn with the model's own primitive type.
    Render(model->pFill ? model->pFill.GetPtr() : DefaultFill.GetPtr(), model->VertexBuffer, model->IndexBuffer,
           matrix, 0, int(model->Indices.GetSize()), model->Type, Mesh_Scene);
}

void RenderDevice::RenderImage(float left, float top, float right, float bottom,
                               const Ptr<Render::Texture>& texture, Color c, float uLeft, float vTop, float uRight,
                               float vBottom) {
    // Our own reference: the caller's may be the last.
    Ptr<Render::Texture> held = texture;
    Render::RenderDevice::RenderImage(left, top, right, bottom, held, c, uLeft, vTop, uRight, vBottom);
}

Fill* RenderDevice::GetSimpleFill(int flags) {
    (void)flags;
    return DefaultFill;
}

}}} // namespace TAV::Render::GL
