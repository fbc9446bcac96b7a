// Every family of built-in shaders, drawn into a render target and read
// back. The same program runs again with older GL versions forced, which
// compiles the GLSL 1.10 form of the same sources.

#include "RenderGLTestSupport.h"

#include <functional>
#include <string>

using namespace TAV;
using namespace TAV::Render;
using TAV::Render::GL::ShaderPrologueFor;
using namespace TAV::Render::Testing;

namespace {

// Fixture that draws one full-target quad per built-in shader pair and reads back a pixel through
// the fixture's render target.
class GLShaderFamilyTest : public RenderGLFixture {
public:
    // A fill over two built-in shaders; the test owns the reference.
    Ptr<ShaderFill> MakeFill(int vs, int fs) {
        Render::ShaderSet* shaders = Device->CreateShaderSet();
        shaders->SetShader(Device->LoadBuiltinShader(Shader_Vertex, vs));
        shaders->SetShader(Device->LoadBuiltinShader(Shader_Fragment, fs));
        // The fill holds the shader set; vs and fs are built-in indices passed straight to
        // LoadBuiltinShader.
        return *new ShaderFill(*shaders);
    }

    // A texture of w x h texels with nearest sampling, clamped.
    Ptr<Texture> MakeTexture(int format, int w, int h, const void* texels) {
        Ptr<Texture> t = *Device->CreateTexture(format, w, h, texels, 1);
        // Nearest and clamp make each sample land on exactly one texel, so expected colours are
        // exact texel values rather than blends.
        t->SetSampleMode(Sample_Nearest | Sample_Clamp);
        return t;
    }

    // A quad over the whole target with one colour, texture coordinate pair and normal.
    void DrawQuad(Fill* fill, Color c, float u = 0.5f, float v = 0.5f, Vector3f n = Vector3f(0, 0, -1)) {
        Ptr<Model> quad = *new Model(Prim_Triangles);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& p : corners)
            quad->AddVertex(Vertex(p[0], p[1], 0, c, u, v, n.x, n.y, n.z));
        // Two triangles, 0-1-2 and 0-2-3, cover the whole clip square from -1 to 1.
        quad->AddTriangle(0, 1, 2);
        quad->AddTriangle(0, 2, 3);
        quad->SetFill(fill);
        Device->RenderModel(Matrix4f(), quad);
    }

    // The same quad as a distortion mesh: the three pairs at the given coordinates.
    void DrawDistortionQuad(Fill* fill, const float (&tc)[3][2], Color c = Color(255, 255, 255, 255)) {
        DistortionVertex v[6];
        // Six unindexed vertices, two triangles, over the same square; each vertex gets the same
        // red, green and blue coordinate pairs.
        const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 6; ++i) {
            v[i].x = corners[i][0];
            v[i].y = corners[i][1];
            for (int k = 0; k < 2; ++k) {
                v[i].TexR[k] = tc[0][k];
                v[i].TexG[k] = tc[1][k];
                v[i].TexB[k] = tc[2][k];
            }
            v[i].C = c;
        }
        Ptr<Render::Buffer> buffer = *Device->CreateBuffer();
        buffer->Data(Buffer_Vertex, v, sizeof(v));
        // Drawn without an index buffer, as six vertices in the distortion mesh layout.
        Device->Render(fill, buffer, nullptr, Matrix4f(), 0, 6, Prim_Triangles, Mesh_Distortion);
    }

    // Distortion uniforms that leave coordinates as they are: no warp, no
    // chromatic spread, unit scales; the edge fade scale as given.
    void SetPlainDistortion(Fill* fill, float edgeFadeScale) {
        Render::ShaderSet* s = static_cast<ShaderFill*>(fill)->GetShaders();
        const float one[2] = {1, 1}, zero[2] = {0, 0}, warp[4] = {1, 0, 0, 0}, chrom[4] = {1, 0, 1, 0};
        // Every uniform is expected to exist in the program, so a missing name shows up as a
        // failed expectation.
        for (const char* name : {"TanEyeAngleScale", "EyeToSourceUVScale", "EyeToSourceNDCScale"})
            EXPECT_TRUE(s->SetUniform(name, 2, one)) << name;
        for (const char* name : {"TanEyeAngleOffset", "EyeToSourceUVOffset", "EyeToSourceNDCOffset"})
            EXPECT_TRUE(s->SetUniform(name, 2, zero)) << name;
        EXPECT_TRUE(s->SetUniform("HmdWarpParam", 4, warp));
        EXPECT_TRUE(s->SetUniform("ChromAbParam", 4, chrom));
        EXPECT_TRUE(s->SetUniform("EdgeFadeScale", 1, &edgeFadeScale));
        EXPECT_TRUE(s->SetUniform4x4f("Texm", Matrix4f()));
    }

    // Two texels side by side: left and right halves of the texture space.
    Ptr<Texture> TwoTexels(Color left, Color right) {
        const Color texels[2] = {left, right};
        return MakeTexture(Texture_RGBA, 2, 1, texels);
    }
};

const Color White(255, 255, 255, 255);
// BindTarget clears to this colour, so a case expecting it checks that every fragment was
// discarded.
const Color Unchanged(1, 2, 3, 4); // the clear colour: nothing drawn

struct FamilyCase {
    const char* name;
    int vs, fs;
    std::function<void(GLShaderFamilyTest&, Fill*)> draw;
    Color want;
};

TEST_F(GLShaderFamilyTest, EachFamilyDrawsWhatItComputes) {
    std::vector<Ptr<Texture>> keep;
    // Textures are kept alive in keep until the pixel has been read, then released at the end of
    // each case.
    auto texture = [&](GLShaderFamilyTest& t, Fill* f, int index, Ptr<Texture> tex) {
        f->SetTexture(index, tex);
        keep.push_back(tex);
        (void)t;
    };
    const FamilyCase cases[] = {
        {"vertex colour", 1, 1, [](GLShaderFamilyTest& t, Fill* f) { t.DrawQuad(f, Color(200, 100, 50, 255)); },
         Color(200, 100, 50, 255)},
        {"view-only vertex colour", 0, 1,
         [](GLShaderFamilyTest& t, Fill* f) { t.DrawQuad(f, Color(10, 220, 30, 255)); }, Color(10, 220, 30, 255)},
        {"solid colour", 1, 0,
         [](GLShaderFamilyTest& t, Fill* f) {
             // 0.2, 0.4 and 0.6 scale to 51, 102 and 153 out of 255.
             const float c[4] = {0.2f, 0.4f, 0.6f, 1.0f};
             EXPECT_TRUE(static_cast<ShaderFill*>(f)->GetShaders()->SetUniform("Color", 4, c));
             t.DrawQuad(f, White);
         },
         Color(51, 102, 153, 255)},
        {"texture times colour", 1, 2,
         [&](GLShaderFamilyTest& t, Fill* f) {
             texture(t, f, 0, t.TwoTexels(Color(255, 128, 0, 255), Color(0, 0, 255, 255)));
             t.DrawQuad(f, Color(255, 255, 255, 255), 0.25f, 0.5f);
         },
         Color(255, 128, 0, 255)},
        {"texture cut-out below 0.4", 1, 2,
         [&](GLShaderFamilyTest& t, Fill* f) {
             // Alpha 99 / 255 is about 0.388, below the 0.4 cut, so the fragment is discarded.
             texture(t, f, 0, t.TwoTexels(Color(255, 128, 0, 99), White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Unchanged},
        {"texture kept above 0.4", 1, 2,
         [&](GLShaderFamilyTest& t, Fill* f) {
             // Alpha 105 / 255 is about 0.412, so the fragment is kept with its alpha intact.
             texture(t, f, 0, t.TwoTexels(Color(255, 128, 0, 105), White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Color(255, 128, 0, 105)},
        {"alpha-only texture", 1, 3,
         [&](GLShaderFamilyTest& t, Fill* f) {
             const UInt8 texels[4] = {128, 128, 128, 128};
             // The single-channel texture supplies alpha 128 while the RGB comes from the vertex
             // colour.
             texture(t, f, 0, t.MakeTexture(Texture_R, 2, 2, texels));
             t.DrawQuad(f, Color(10, 20, 30, 255));
         },
         Color(10, 20, 30, 128)},
        {"premultiplied texture", 1, 4,
         [&](GLShaderFamilyTest& t, Fill* f) {
             // RGB is multiplied by alpha: 200 * 128 / 255 gives about 100, then 50 and 25.
             texture(t, f, 0, t.TwoTexels(Color(200, 100, 50, 128), White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Color(100, 50, 25, 128)},
        {"lit colour, ambient only", 1, 6,
         [](GLShaderFamilyTest& t, Fill* f) {
             // Static so the pointer given to SetLighting stays valid after the lambda returns;
             // the loop resets lighting after each case.
             static LightingParams lighting;
             lighting.Ambient[0] = lighting.Ambient[1] = lighting.Ambient[2] = 0.5f;
             lighting.LightCount = 0;
             lighting.Version = 11;
             t.Device->SetLighting(&lighting);
             // Ambient 0.5 halves every channel, alpha included: 200, 100, 50, 128 become 100, 50,
             // 25, 64.
             t.DrawQuad(f, Color(200, 100, 50, 128));
         },
         Color(100, 50, 25, 64)},
        {"lit colour, one light one unit in front", 1, 6,
         [](GLShaderFamilyTest& t, Fill* f) {
             static LightingParams lighting;
             lighting.LightCount = 1;
             lighting.LightPos[0][2] = -1.0f;
             lighting.LightPos[0][3] = 1.0f;
             lighting.LightColor[0][0] = lighting.LightColor[0][1] = lighting.LightColor[0][2] = 1.0f;
             lighting.Version = 12;
             t.Device->SetLighting(&lighting);
             t.DrawQuad(f, Color(128, 128, 128, 255));
         },
         Color(63, 63, 63, 255)},
        {"lit texture", 1, 7,
         [&](GLShaderFamilyTest& t, Fill* f) {
             static LightingParams lighting;
             lighting.Ambient[0] = lighting.Ambient[1] = lighting.Ambient[2] = 1.0f;
             lighting.Version = 13;
             t.Device->SetLighting(&lighting);
             texture(t, f, 0, t.TwoTexels(Color(255, 128, 0, 255), White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Color(255, 128, 0, 255)},
        {"texture times boosted lightmap", 1, 8,
         [&](GLShaderFamilyTest& t, Fill* f) {
             texture(t, f, 0, t.TwoTexels(White, White));
             texture(t, f, 1, t.TwoTexels(Color(128, 128, 128, 255), White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Color(165, 165, 165, 255)},
        {"lightmap cut-out at 0.6 and below", 1, 8,
         [&](GLShaderFamilyTest& t, Fill* f) {
             // Alpha 150 / 255 is about 0.588, at or below the 0.6 cut, so nothing is drawn; 156 /
             // 255 is about 0.612 and is kept.
             texture(t, f, 0, t.TwoTexels(Color(255, 255, 255, 150), White));
             texture(t, f, 1, t.TwoTexels(White, White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Unchanged},
        {"lightmap kept above 0.6", 1, 8,
         [&](GLShaderFamilyTest& t, Fill* f) {
             texture(t, f, 0, t.TwoTexels(Color(255, 255, 255, 156), White));
             texture(t, f, 1, t.TwoTexels(White, White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Color(255, 255, 255, 156)},
        {"per-channel fetch over the distortion mesh", 3, 9,
         [&](GLShaderFamilyTest& t, Fill* f) {
             const float one[2] = {1, 1}, zero[2] = {0, 0};
             Render::ShaderSet* s = static_cast<ShaderFill*>(f)->GetShaders();
             EXPECT_TRUE(s->SetUniform("EyeToSourceUVScale", 2, one));
             s->SetUniform("EyeToSourceUVOffset", 2, zero);
             texture(t, f, 0, t.TwoTexels(Color(255, 0, 0, 255), Color(0, 255, 255, 255)));
             // Red and blue from the left texel, green from the right one.
             const float tc[3][2] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.25f, 0.5f}};
             t.DrawDistortionQuad(f, tc);
         },
         Color(255, 255, 0, 255)},
        {"timewarp mesh with no rotation", 4, 10,
         [&](GLShaderFamilyTest& t, Fill* f) {
             const float one[2] = {1, 1}, zero[2] = {0, 0};
             Render::ShaderSet* s = static_cast<ShaderFill*>(f)->GetShaders();
             s->SetUniform("EyeToSourceUVScale", 2, one);
             s->SetUniform("EyeToSourceUVOffset", 2, zero);
             EXPECT_TRUE(s->SetUniform4x4f("EyeRotationStart", Matrix4f()));
             EXPECT_TRUE(s->SetUniform4x4f("EyeRotationEnd", Matrix4f()));
             texture(t, f, 0, t.TwoTexels(Color(255, 0, 0, 255), Color(0, 255, 255, 255)));
             // Blue now also reads the right texel, so all three channels are 255.
             const float tc[3][2] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.5f}};
             t.DrawDistortionQuad(f, tc);
         },
         Color(255, 255, 255, 255)},
        {"full-screen distortion inside the edge", 2, 5,
         [&](GLShaderFamilyTest& t, Fill* f) {
             t.SetPlainDistortion(f, 1e5f);
             texture(t, f, 0, t.TwoTexels(Color(200, 100, 50, 255), White));
             t.DrawQuad(f, White, 0.25f, 0.5f);
         },
         Color(200, 100, 50, 255)},
        {"full-screen distortion past the edge", 2, 5,
         [&](GLShaderFamilyTest& t, Fill* f) {
             t.SetPlainDistortion(f, 1.0f);
             const float clear[3] = {0.2f, 0.4f, 0.6f};
             EXPECT_TRUE(static_cast<ShaderFill*>(f)->GetShaders()->SetUniform("DistortionClearColor", 3, clear));
             texture(t, f, 0, t.TwoTexels(Color(200, 100, 50, 255), White));
             // v = 1.5 lies outside the source, so the shader writes DistortionClearColor, which
             // is 51, 102, 153.
             t.DrawQuad(f, White, 0.25f, 1.5f);
         },
         Color(51, 102, 153, 255)},
    };

    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a target cleared to Unchanged, so a discarded draw is detectable.
        BindTarget(Unchanged);
        Ptr<ShaderFill> fill = MakeFill(c.vs, c.fs);
        c.draw(*this, fill);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const Color w = c.want;
        // Up to 3 units of difference per channel absorbs rounding between float math and 8-bit
        // storage.
        EXPECT_TRUE(PixelNear(Pixel(), w.R, w.G, w.B, w.A, 3));
        // Clears lighting left by a lit case so it cannot leak into the next one.
        Device->SetLighting(nullptr);
        keep.clear();
    }
    // Any compile or link failure logged across all cases fails the test, since the log lines
    // contain "failed".
    EXPECT_EQ(Captured.Count("failed"), 0) << ::testing::PrintToString(Captured.Texts());
}

TEST_F(GLShaderFamilyTest, ImmediateModeDrawsThroughTheDefaultAndTextureFills) {
    BindTarget(Unchanged);
    Device->FillRect(-1, -1, 1, 1, Color(0, 200, 0, 255));
    EXPECT_TRUE(PixelNear(Pixel(), 0, 200, 0, 255));

    Device->FillGradientRect(-1, -1, 1, 1, Color(255, 0, 0, 255), Color(0, 0, 255, 255));
    // The top edge (y = -1) is the first row read back.
    EXPECT_TRUE(PixelNear(Pixel(8, 0), 255, 0, 0, 255, 20));
    EXPECT_TRUE(PixelNear(Pixel(8, Size - 1), 0, 0, 255, 255, 20));

    const Color texels[4] = {Color(9, 99, 199, 255), Color(9, 99, 199, 255), Color(9, 99, 199, 255),
                             Color(9, 99, 199, 255)};
    Ptr<Texture> image = MakeTexture(Texture_RGBA, 2, 2, texels);
    Device->RenderImage(-1, -1, 1, 1, image, White);
    EXPECT_TRUE(PixelNear(Pixel(), 9, 99, 199, 255));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLShaderFamilyTest, TextDrawsGlyphsWithTheAlphaOnlyFill) {
    BindTarget(Unchanged);
    Device->SetDepthMode(false, false);
    // Large enough that some glyph texels cover pixels of the target.
    Matrix4f view(1.0f / Size, 0, 0, -1, 0, -1.0f / Size, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
    Device->RenderText(&DefaultFont, "WWWW", 0, 0, 24, Color(255, 0, 0, 255), &view);
    const std::vector<unsigned char> all = Context.ReadPixels(0, 0, Size, Size);
    int red = 0;
    // Counts pixels written as pure red with some alpha; any glyph coverage counts.
    for (size_t i = 0; i < all.size(); i += 4)
        if (all[i] == 255 && all[i + 1] == 0 && all[i + 3] > 0)
            ++red;
    EXPECT_GT(red, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
