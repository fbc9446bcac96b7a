/*
 * Implements the device base: it keeps parameters, window size, viewport and projection, creates
 * the GPU buffers and shader sets it needs on first use, and turns immediate-mode calls into draws
 * through the pure virtuals a concrete device supplies. Lines, rectangles, images and text each
 * map the one shared vertex buffer for exactly their vertex count, write into it, unmap it, and
 * draw from vertex 0. BeginScene starts rendering, prepares post-processing and applies the stored
 * projection again. Shutdown drops every buffer and shader set the base holds, and each is rebuilt
 * on its next use.
 */
#include "Render/Render_Device.h"

#include <cstdlib>
#include <cstring>

namespace TAV { namespace Render {

namespace {

// Built-in shader indices of each post-process type (-1: none).
struct PostProcessShaders {
    int vertex;
    int fragment;
};
// Indexed by post-process type, with both values passed to LoadBuiltinShader. The Compute type's
// entry is never read because that type loads compute shader 0 instead, and DistortionTwoPass also
// builds a second set from vertex 6 and fragment 12.
const PostProcessShaders PostProcessTable[PostProcessShader_Count] = {
    {2, 5}, {3, 9}, {4, 10}, {5, 11}, {3, 9}, {-1, -1},
};

// Returns a copy of c with only the alpha byte replaced; RenderFillRect uses it to fade an opaque
// white.
Color WithAlpha(Color c, UInt8 alpha) {
    c.A = alpha;
    return c;
}

} // namespace

RenderDevice::RenderDevice() = default;

RenderDevice::~RenderDevice() {
    // The call is qualified, so only the members this class holds are cleared here; anything a
    // derived Shutdown override holds is not reached from this destructor.
    RenderDevice::Shutdown();
}

// Each member cleared here is rebuilt lazily by the call that next needs it.
void RenderDevice::Shutdown() {
    pTextVertexBuffer.Clear();
    pPostProcessShader.Clear();
    pPostProcessShader2.Clear();
    pFullScreenVertexBuffer.Clear();
    pLightingBuffer.Clear();
}

// Copies the whole set. The base never rejects a set and does not rebuild anything already
// created.
bool RenderDevice::SetParams(const RenderParams& params) {
    Params = params;
    return true;
}

// The base makes no textures. When this returns null, RenderText still builds its font fill, with
// fragment unit 0 left empty.
Texture* RenderDevice::CreateTexture(int format, int width, int height, const void* data, int mipCount) {
    (void)format;
    (void)width;
    (void)height;
    (void)data;
    (void)mipCount;
    return nullptr;
}

bool RenderDevice::ReservedC(int index, float* out) {
    (void)index;
    // Writes three zeros, so out needs room for three floats; index is ignored and the call always
    // succeeds.
    out[0] = out[1] = out[2] = 0.0f;
    return true;
}

ShaderSet* RenderDevice::CreateShaderSet() {
    // The default set hands 4x4 matrices over transposed, and one reference goes to the caller.
    return new ShaderSetMatrixTranspose;
}

// Rendering begins before the post-process resources are made, and the matrix stored by the last
// SetProjection is applied again for the new scene.
void RenderDevice::BeginScene(int postProcess) {
    BeginRendering();
    InitPostProcessSupport(postProcess);
    ApplyProjection(Proj);
    SceneHook(0);
}

void RenderDevice::FinishScene() {
    // Passes the same stage 0 that BeginScene does, so an override cannot tell start from finish
    // by the stage value.
    SceneHook(0);
}

void RenderDevice::ResolveMsaa(Texture* source, Texture* destination) {
    (void)source;
    (void)destination;
}

void RenderDevice::SetRenderTarget(Texture* color, Texture* depth) {
    (void)color;
    (void)depth;
}

void RenderDevice::SetProjection(const Matrix4f& proj) {
    // Stored before being applied, so BeginScene and GetProjection later see the same matrix.
    Proj = proj;
    ApplyProjection(proj);
}

// A null argument leaves the previously uploaded lighting in place. The buffer is made on first
// use and kept until Shutdown; each call uploads the whole LightingParams again and binds it at
// uniform slot 1, which the base SetUniformBuffer ignores.
void RenderDevice::SetLighting(const LightingParams* lighting) {
    if (!lighting)
        return;
    if (!pLightingBuffer) {
        Buffer* buffer = CreateBuffer();
        if (!buffer)
            return;
        pLightingBuffer = *buffer;
    }
    pLightingBuffer->Data(Buffer_Uniform, lighting, sizeof(LightingParams));
    SetUniformBuffer(1, pLightingBuffer);
}

void RenderDevice::SetUniformBuffer(int index, Buffer* buffer) {
    (void)index;
    (void)buffer;
}

bool RenderDevice::SetFullscreen(int fullscreen) {
    // Only records the value, which IsFullscreen reads back as nonzero; nothing here changes the
    // window.
    Params.Fullscreen = fullscreen;
    return true;
}

void RenderDevice::SetWindowSize(int width, int height) {
    WindowWidth = width;
    WindowHeight = height;
    // The viewport always starts at the origin, so an earlier offset viewport is replaced.
    VP = Viewport(0, 0, width, height);
    SetViewport(VP);
}

ShaderFill* RenderDevice::CreateTextureFill(Texture* texture, bool alphaOnly) {
    ShaderSet* shaders = CreateShaderSet();
    if (!shaders)
        return nullptr;
    shaders->SetShader(LoadBuiltinShader(Shader_Vertex, 1));
    shaders->SetShader(LoadBuiltinShader(Shader_Fragment, alphaOnly ? 3 : 2));
    // The fill takes over the shader set's reference. The shaders belong to the device, so no
    // references are dropped for them here.
    ShaderFill* fill = new ShaderFill(*shaders);
    if (!fill) {
        shaders->Release();
        return nullptr;
    }
    fill->SetTexture(0, texture, Shader_Fragment);
    return fill;
}

// Builds from PostProcessShaderRequested, not from the argument, which only decides whether
// anything is built (0 builds nothing). Each resource is made once and cached, and a changed
// request drops only the main set, so this call rebuilds it. Returns false for an out-of-range
// type or when a factory yields null; the member stays empty, so the next call tries again.
bool RenderDevice::InitPostProcessSupport(int postProcess) {
    if (postProcess == 0)
        return true;
    // Only the types of the table can be built.
    if (PostProcessShaderRequested < 0 || PostProcessShaderRequested >= PostProcessShader_Count)
        return false;

    if (PostProcessShaderRequested != PostProcessShaderActive) {
        pPostProcessShader.Clear();
        PostProcessShaderActive = PostProcessShaderRequested;
    }
    if (!pPostProcessShader) {
        ShaderSet* shaders = CreateShaderSet();
        if (!shaders)
            return false;
        // No Release follows, so the member keeps the factory's reference, and shaders stays valid
        // for loading the stages below.
        pPostProcessShader = *shaders;
        const PostProcessShaders& entry = PostProcessTable[PostProcessShaderActive];
        if (PostProcessShaderActive == PostProcessShader_Compute) {
            shaders->SetShader(LoadBuiltinShader(Shader_Compute, 0));
        } else {
            shaders->SetShader(LoadBuiltinShader(Shader_Vertex, entry.vertex));
            shaders->SetShader(LoadBuiltinShader(Shader_Fragment, entry.fragment));
        }
    }
    // The second set is built only for this type and, once made, is kept until Shutdown even if
    // the type changes later.
    if (PostProcessShaderActive == PostProcessShader_DistortionTwoPass && !pPostProcessShader2) {
        ShaderSet* shaders = CreateShaderSet();
        if (!shaders)
            return false;
        pPostProcessShader2 = *shaders;
        shaders->SetShader(LoadBuiltinShader(Shader_Vertex, 6));
        shaders->SetShader(LoadBuiltinShader(Shader_Fragment, 12));
    }
    // One quad serves every post-process type and is uploaded once as static data.
    if (!pFullScreenVertexBuffer) {
        Buffer* buffer = CreateBuffer();
        if (!buffer)
            return false;
        pFullScreenVertexBuffer = *buffer;
        // Triangle strip over the unit square.
        const Color c(1, 1, 1, 1);
        // Positions span 0..1 and u follows x, but v is flipped: the vertices at y = 1 have v = 0
        // and those at y = 0 have v = 1.
        const Vertex quad[4] = {
            Vertex(0, 1, 0, c, 0, 0),
            Vertex(1, 1, 0, c, 1, 0),
            Vertex(0, 0, 0, c, 0, 1),
            Vertex(1, 0, 0, c, 1, 1),
        };
        pFullScreenVertexBuffer->Data(Buffer_Vertex | Buffer_Static, quad, sizeof(quad));
    }
    return true;
}

bool RenderDevice::EnsureImmediateBuffer() {
    // Text, lines, rectangles and images all share this one buffer; it is stored only when the
    // factory succeeds.
    if (!pTextVertexBuffer) {
        Buffer* buffer = CreateBuffer();
        if (!buffer)
            return false;
        pTextVertexBuffer = *buffer;
    }
    return true;
}

// Re-specifies the buffer at the exact size with no data before mapping, so earlier contents are
// discarded and every draw starts at vertex 0. For example, a request for 6 vertices maps 6 *
// sizeof(Vertex) bytes.
Vertex* RenderDevice::MapImmediate(size_t vertexCount) {
    if (!EnsureImmediateBuffer())
        return nullptr;
    const size_t bytes = vertexCount * sizeof(Vertex);
    pTextVertexBuffer->Data(Buffer_Vertex, nullptr, bytes);
    return static_cast<Vertex*>(pTextVertexBuffer->Map(0, bytes, 1));
}

void RenderDevice::DrawImmediate(const Fill* fill, const Matrix4f& matrix, int count, PrimitiveType prim) {
    // Always draws from the start of the shared buffer, with no index buffer, as scene geometry.
    Render(fill, pTextVertexBuffer, nullptr, matrix, 0, count, prim, Mesh_Scene);
}

// x and y, and z when given, must each hold 2 * lineCount values, and each consecutive pair forms
// one line. The lines are drawn with the identity matrix and simple fill 1.
void RenderDevice::RenderLines(int lineCount, Color c, const float* x, const float* y, const float* z) {
    if (lineCount <= 0 || !x || !y)
        return;
    const int count = 2 * lineCount;
    Vertex* v = MapImmediate(size_t(count));
    if (!v)
        return;
    for (int i = 0; i < count; ++i)
        v[i] = Vertex(x[i], y[i], z ? z[i] : 1.0f, c);
    pTextVertexBuffer->Unmap(v);
    DrawImmediate(GetSimpleFill(1), Matrix4f(), count, Prim_Lines);
}

// Two clockwise triangles: (l, t) (r, t) (l, b); (l, b) (r, t) (r, b).
void RenderDevice::QuadImmediate(float left, float top, float right, float bottom, Color topColor,
                                 Color bottomColor, const Matrix4f* view) {
    // Top-edge vertices get topColor and bottom-edge vertices get bottomColor, so any gradient
    // runs vertically; without a view the identity matrix is used.
    Vertex* v = MapImmediate(6);
    if (!v)
        return;
    v[0] = Vertex(left, top, 0, topColor);
    v[1] = Vertex(right, top, 0, topColor);
    v[2] = Vertex(left, bottom, 0, bottomColor);
    v[3] = Vertex(left, bottom, 0, bottomColor);
    v[4] = Vertex(right, top, 0, topColor);
    v[5] = Vertex(right, bottom, 0, bottomColor);
    pTextVertexBuffer->Unmap(v);
    DrawImmediate(GetSimpleFill(1), view ? *view : Matrix4f(), 6, Prim_Triangles);
}

void RenderDevice::FillRect(float left, float top, float right, float bottom, Color c, const Matrix4f* view) {
    QuadImmediate(left, top, right, bottom, c, c, view);
}

void RenderDevice::FillGradientRect(float left, float top, float right, float bottom, Color topColor,
                                    Color bottomColor, const Matrix4f* view) {
    QuadImmediate(left, top, right, bottom, topColor, bottomColor, view);
}

// A new texture fill is made for every call and released after the draw, so nothing is cached
// between images. (uLeft, vTop) lands on the top-left corner and (uRight, vBottom) on the
// bottom-right.
void RenderDevice::RenderImage(float left, float top, float right, float bottom, const Ptr<Texture>& texture,
                               Color c, float uLeft, float vTop, float uRight, float vBottom) {
    if (!EnsureImmediateBuffer())
        return;
    ShaderFill* fill = CreateTextureFill(texture, false);
    if (!fill)
        return;
    fill->SetTexture(0, texture, Shader_Fragment);

    // When mapping fails nothing is drawn, but the fill is still released below.
    if (Vertex* v = MapImmediate(6)) {
        v[0] = Vertex(left, top, 0, c, uLeft, vTop);
        v[1] = Vertex(right, top, 0, c, uRight, vTop);
        v[2] = Vertex(left, bottom, 0, c, uLeft, vBottom);
        v[3] = Vertex(left, bottom, 0, c, uLeft, vBottom);
        v[4] = Vertex(right, top, 0, c, uRight, vTop);
        v[5] = Vertex(right, bottom, 0, c, uRight, vBottom);
        pTextVertexBuffer->Unmap(v);
        DrawImmediate(fill, Matrix4f(), 6, Prim_Triangles);
    }
    fill->Release();
}

void RenderDevice::RenderFillRect(const Fill* fill, UInt8 alpha, const Matrix4f* view, float left, float top,
                                  float right, float bottom) {
    // Unlike the immediate-mode calls, this draws through a Model and RenderModel rather than the
    // shared buffer, and the model is released once drawn.
    Model* model = new Model(Prim_Triangles);
    if (!model)
        return;
    // Holding a reference does not change the fill.
    model->SetFill(const_cast<Fill*>(fill));
    const Color c = WithAlpha(Color(255, 255, 255), alpha);
    // The vertices are white with the given alpha, with texture coordinates running from (0,0) at
    // bottom-left to (1,1) at top-right; both triangles share the diagonal between vertices 0 and
    // 2.
    model->AddVertex(Vertex(left, bottom, 0, c, 0, 0));
    model->AddVertex(Vertex(right, bottom, 0, c, 1, 0));
    model->AddVertex(Vertex(right, top, 0, c, 1, 1));
    model->AddVertex(Vertex(left, top, 0, c, 0, 1));
    model->AddTriangle(2, 1, 0);
    model->AddTriangle(0, 3, 2);
    RenderModel(view ? *view : Matrix4f(), model);
    model->Release();
}

void RenderDevice::RenderText(const Font* font, const char* text, float x, float y, float size, Color c,
                              const Matrix4f* view) {
    // Nothing is drawn for a missing font, empty text or a line height of zero or less, which the
    // scale below divides by.
    if (!font || !text || !*text || font->lineheight <= 0)
        return;
    if (!EnsureImmediateBuffer())
        return;
    // The font's fill is built once from its alpha image with the alpha-only fragment shader, and
    // every later call reuses it.
    if (!font->fill) {
        Texture* texture = CreateTexture(Texture_R, font->twidth, font->theight, font->tex, 1);
        if (ShaderFill* fill = CreateTextureFill(texture, true))
            font->fill = *fill;
        // Drops the reference CreateTexture handed over, whether or not a fill was made.
        if (texture)
            texture->Release();
    }
    if (!font->fill)
        return;

    // Six vertices for every byte, whether or not it makes a glyph.
    const size_t length = std::strlen(text);
    Vertex* v = MapImmediate(length * 6);
    if (!v)
        return;

    // Font units are scaled by s and offset by (x, y), and z is zeroed. Example: size 28 with line
    // height 56 gives s = 0.5, so the first baseline, at ascent 45, lands 22.5 below y.
    const float s = size / float(font->lineheight);
    Matrix4f m(s, 0, 0, x,
               0, s, 0, y,
               0, 0, 0, 0,
               0, 0, 0, 1);
    if (view)
        m = *view * m;

    // The pen starts on the first baseline, ascent units below the top, and each newline moves it
    // down one line height.
    float penX = 0, penY = float(font->ascent);
    int vertexCount = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '\n') {
            penX = 0;
            penY += float(font->lineheight);
            continue;
        }
        // A tab followed by digits moves the pen to that absolute column in font units; a tab
        // followed by 120 sets penX to 120. The digits are consumed and draw nothing.
        if (ch == '\t') {
            float column = 0;
            while (text[i + 1] >= '0' && text[i + 1] <= '9')
                column = column * 10 + float(text[++i] - '0');
            penX = column;
            continue;
        }
        // Codes 128 and above draw the replacement glyph. The quad's top edge sits g.y above the
        // baseline, and its size is the glyph's image rectangle times the image size.
        const FontGlyph& g = font->GetGlyph(ch);
        const float x0 = penX + g.x;
        const float y0 = penY - g.y;
        const float x1 = x0 + float(font->twidth) * (g.u2 - g.u1);
        const float y1 = y0 + float(font->theight) * (g.v2 - g.v1);
        Vertex* q = v + vertexCount;
        q[0] = Vertex(x0, y0, 0, c, g.u1, g.v1);
        q[1] = Vertex(x1, y0, 0, c, g.u2, g.v1);
        q[2] = Vertex(x1, y1, 0, c, g.u2, g.v2);
        q[3] = Vertex(x0, y0, 0, c, g.u1, g.v1);
        q[4] = Vertex(x1, y1, 0, c, g.u2, g.v2);
        q[5] = Vertex(x0, y1, 0, c, g.u1, g.v2);
        vertexCount += 6;
        penX += g.advance;
    }
    pTextVertexBuffer->Unmap(v);
    // Only vertexCount vertices are drawn, so bytes that made no glyph leave unused room in the
    // mapped buffer.
    DrawImmediate(font->fill, m, vertexCount, Prim_Triangles);
}

GpuEventScope::GpuEventScope(RenderDevice* device, const char* name) : Device(device) {
    // With a null device the scope does nothing, and its destructor ends nothing.
    if (!Device)
        return;
    // Four calls in a fixed order: red, green, blue, alpha.
    const UInt8 r = UInt8(std::rand());
    const UInt8 g = UInt8(std::rand());
    const UInt8 b = UInt8(std::rand());
    const UInt8 a = UInt8(std::rand());
    Device->BeginGpuEvent(name, Color(r, g, b, a));
}

GpuEventScope::~GpuEventScope() {
    if (Device)
        Device->EndGpuEvent();
}

}} // namespace TAV::Render
