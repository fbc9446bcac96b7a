// The render device base: immediate-mode drawing against a recording device.

#include "RenderTestSupport.h"

#include <string>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

namespace {

// Each channel has a different value, so a swapped channel shows up when the packed colours are
// compared.
const Color Tint(10, 20, 30, 40);

// Besides position and colour, this requires the second texture-coordinate pair to equal the first
// and the normal to be exactly (1, 0, 0), for every immediate-mode vertex checked below.
void ExpectVertex(const Vertex& v, float x, float y, float z, Color c, float u, float vv) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
    EXPECT_EQ(Packed(v.C), Packed(c));
    EXPECT_FLOAT_EQ(v.U, u);
    EXPECT_FLOAT_EQ(v.V, vv);
    EXPECT_FLOAT_EQ(v.U2, u);
    EXPECT_FLOAT_EQ(v.V2, vv);
    EXPECT_FLOAT_EQ(v.Nx, 1);
    EXPECT_FLOAT_EQ(v.Ny, 0);
    EXPECT_FLOAT_EQ(v.Nz, 0);
}

// z of (b - a) x (c - a): positive for a clockwise turn on a y-down screen.
float ScreenTurn(const Vertex& a, const Vertex& b, const Vertex& c) {
    // For FillRect's first triangle a=(10,20), b=(110,20), c=(10,70), this gives 100*50 - 0*0 =
    // 5000, which is positive, so the turn is clockwise.
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

using RenderDeviceTest = RenderFixture;

// A rectangle becomes one non-indexed draw of six vertices from the immediate-mode buffer, using
// the default fill and the identity matrix.
TEST_F(RenderDeviceTest, FillRectWritesTwoClockwiseTrianglesThroughTheSharedBuffer) {
    Device->FillRect(10, 20, 110, 70, Tint);

    ASSERT_EQ(Device->Draws.size(), 1u);
    const DrawCall& d = Device->Draws[0];
    EXPECT_EQ(d.fill, Device->DefaultFill.GetPtr());
    EXPECT_EQ(Device->SimpleFillFlags, 1);
    EXPECT_EQ(d.vertexBuffer, Device->GetImmediateBuffer());
    EXPECT_EQ(d.indexBuffer, nullptr);
    EXPECT_EQ(d.vertexOffset, 0);
    EXPECT_EQ(d.count, 6);
    EXPECT_EQ(d.prim, Prim_Triangles);
    EXPECT_EQ(d.meshType, Mesh_Scene);
    EXPECT_TRUE(MatrixEq(d.matrix, Matrix4f()));

    auto* buffer = static_cast<RecordingBuffer*>(Device->GetImmediateBuffer());
    ASSERT_EQ(buffer->DataCalls.size(), 1u);
    // The buffer's storage is first specified with usage 1 and no data. It is then mapped with
    // flags 1, filled, and unmapped once. The size 264 is 6 vertices of 44 bytes each.
    EXPECT_EQ(buffer->DataCalls[0].usage, 1);
    EXPECT_EQ(buffer->DataCalls[0].size, 264u);
    EXPECT_FALSE(buffer->DataCalls[0].hadData);
    EXPECT_EQ(buffer->LastMapSize, 264u);
    EXPECT_EQ(buffer->LastMapFlags, 1);
    EXPECT_EQ(buffer->UnmapCalls, 1);

    ASSERT_EQ(d.vertices.size(), 6u);
    // The corners run (x1,y1), (x2,y1), (x1,y2), then (x1,y2), (x2,y1), (x2,y2). The two triangles
    // share the diagonal from (110,20) to (10,70).
    const float expected[6][2] = {{10, 20}, {110, 20}, {10, 70}, {10, 70}, {110, 20}, {110, 70}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ExpectVertex(d.vertices[i], expected[i][0], expected[i][1], 0, Tint, 0, 0);
    }
    EXPECT_GT(ScreenTurn(d.vertices[0], d.vertices[1], d.vertices[2]), 0);
    // Second triangle: a=(10,70), b=(110,20), c=(110,70) gives 100*0 - (-50)*100 = 5000.
    EXPECT_GT(ScreenTurn(d.vertices[3], d.vertices[4], d.vertices[5]), 0);
}

// The first call passes a view matrix and the second omits it, which must give the identity. Both
// calls share one buffer, but each call specifies its storage again.
TEST_F(RenderDeviceTest, ImmediateDrawsReuseOneBufferAndPassTheViewMatrix) {
    const Matrix4f view = Matrix4f::Translation(1, 2, 3);
    Device->FillRect(0, 0, 1, 1, Tint, &view);
    Device->FillRect(0, 0, 2, 2, Tint);

    ASSERT_EQ(Device->Buffers.size(), 1u) << "one immediate-mode buffer for every call";
    ASSERT_EQ(Device->Draws.size(), 2u);
    EXPECT_TRUE(MatrixEq(Device->Draws[0].matrix, view));
    EXPECT_TRUE(MatrixEq(Device->Draws[1].matrix, Matrix4f()));
    EXPECT_EQ(Device->Buffers[0]->DataCalls.size(), 2u) << "storage re-specified for each call";
}

// The top colour goes on the vertices at y1 and the bottom colour on those at y2, in FillRect's
// corner order. The y check takes the expected row from the colour: 0 for top, 2 for bottom.
TEST_F(RenderDeviceTest, GradientColoursTopAndBottomEdges) {
    const Color top(255, 0, 0, 255), bottom(0, 0, 255, 128);
    Device->FillGradientRect(0, 0, 4, 2, top, bottom);
    ASSERT_EQ(Device->Draws.size(), 1u);
    const std::vector<Vertex>& v = Device->Draws[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    const Color expected[6] = {top, top, bottom, bottom, top, bottom};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Packed(v[i].C), Packed(expected[i])) << i;
        EXPECT_FLOAT_EQ(v[i].y, Packed(expected[i]) == Packed(top) ? 0.0f : 2.0f) << i;
    }

    // With one colour a gradient is a plain rectangle.
    Device->FillGradientRect(3, 4, 5, 6, Tint, Tint);
    // With equal colours the gradient's vertices must match FillRect's byte for byte, over all six
    // vertices.
    Device->FillRect(3, 4, 5, 6, Tint);
    ASSERT_EQ(Device->Draws.size(), 3u);
    EXPECT_EQ(std::memcmp(Device->Draws[1].vertices.data(), Device->Draws[2].vertices.data(), 6 * sizeof(Vertex)),
              0);
}

// Two lines give four line-list vertices, two per line. With the z array the given depths are
// used; without it every vertex gets depth 1.0.
TEST_F(RenderDeviceTest, LinesWithAndWithoutDepth) {
    const float x[4] = {0, 1, 2, 3}, y[4] = {4, 5, 6, 7}, z[4] = {-1, -2, -3, -4};
    Device->RenderLines(2, Tint, x, y, z);
    Device->RenderLines(2, Tint, x, y);

    ASSERT_EQ(Device->Draws.size(), 2u);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const DrawCall& d = Device->Draws[call];
        EXPECT_EQ(d.prim, Prim_Lines);
        EXPECT_EQ(d.count, 4);
        EXPECT_EQ(d.fill, Device->DefaultFill.GetPtr());
        EXPECT_TRUE(MatrixEq(d.matrix, Matrix4f()));
        ASSERT_EQ(d.vertices.size(), 4u);
        for (int i = 0; i < 4; ++i)
            ExpectVertex(d.vertices[i], x[i], y[i], call == 0 ? z[i] : 1.0f, Tint, 0, 0);
    }
}

// The image is drawn with vertex shader 1 and fragment shader 2, and the texture is bound at
// fragment slot 0. The texture coordinates (0.25,0.5)-(0.75,1.0) follow FillRect's corner order.
TEST_F(RenderDeviceTest, ImageUsesATemporaryTextureFill) {
    Ptr<Texture> texture = *Device->CreateTexture(Texture_RGBA, 8, 8, nullptr, 1);
    Device->RenderImage(1, 2, 3, 4, texture, Tint, 0.25f, 0.5f, 0.75f, 1.0f);

    ASSERT_EQ(Device->Draws.size(), 1u);
    const DrawCall& d = Device->Draws[0];
    EXPECT_EQ(d.vertexShader, 1);
    EXPECT_EQ(d.fragmentShader, 2);
    EXPECT_EQ(d.fragmentTexture0, texture.GetPtr());
    EXPECT_TRUE(MatrixEq(d.matrix, Matrix4f()));
    EXPECT_EQ(d.count, 6);
    ASSERT_EQ(d.vertices.size(), 6u);
    const float expected[6][4] = {{1, 2, 0.25f, 0.5f},  {3, 2, 0.75f, 0.5f}, {1, 4, 0.25f, 1.0f},
                                  {1, 4, 0.25f, 1.0f}, {3, 2, 0.75f, 0.5f}, {3, 4, 0.75f, 1.0f}};
    for (int i = 0; i < 6; ++i)
        ExpectVertex(d.vertices[i], expected[i][0], expected[i][1], 0, Tint, expected[i][2], expected[i][3]);

    auto* recorded = static_cast<RecordingTexture*>(texture.GetPtr());
    ASSERT_EQ(recorded->Binds.size(), 1u);
    EXPECT_EQ(recorded->Binds[0], std::make_pair(0, int(Shader_Fragment)));
    // A count of 1 means only the test's own Ptr still holds the texture.
    EXPECT_EQ(texture->GetRefCount(), 1) << "the fill and its texture reference are gone after the draw";
}

// Unlike FillRect, this draws an indexed four-vertex model. The corners carry white with the given
// alpha (77). With x1=1, y1=2, x2=5, y2=8, vertex 0 is (1,8) with uv (0,0), and the indices 2,1,0
// / 0,3,2 cover the quad. The fill's reference count must return to its earlier value, so the
// temporary model gives up its reference.
TEST_F(RenderDeviceTest, FillRectThroughATemporaryModel) {
    const Matrix4f view = Matrix4f::Scaling(2, 2, 2);
    Fill* fill = Device->DefaultFill;
    const int refsBefore = fill->GetRefCount();
    Device->RenderFillRect(fill, 77, &view, 1, 2, 5, 8);

    ASSERT_EQ(Device->Draws.size(), 1u);
    const DrawCall& d = Device->Draws[0];
    EXPECT_EQ(d.fill, fill);
    EXPECT_TRUE(MatrixEq(d.matrix, view));
    EXPECT_EQ(d.prim, Prim_Triangles);
    EXPECT_EQ(d.count, 6);
    EXPECT_EQ(d.indices, (std::vector<UInt16>{2, 1, 0, 0, 3, 2}));
    ASSERT_EQ(d.vertices.size(), 4u);
    const Color white(255, 255, 255, 77);
    ExpectVertex(d.vertices[0], 1, 8, 0, white, 0, 0);
    ExpectVertex(d.vertices[1], 5, 8, 0, white, 1, 0);
    ExpectVertex(d.vertices[2], 5, 2, 0, white, 1, 1);
    ExpectVertex(d.vertices[3], 1, 2, 0, white, 0, 1);
    EXPECT_EQ(Device->GetImmediateBuffer(), nullptr) << "does not use the immediate-mode buffer";
    EXPECT_EQ(fill->GetRefCount(), refsBefore);

    // A null view matrix falls back to the identity.
    Device->RenderFillRect(fill, 255, nullptr, 0, 0, 1, 1);
    ASSERT_EQ(Device->Draws.size(), 2u);
    EXPECT_TRUE(MatrixEq(Device->Draws[1].matrix, Matrix4f()));
}

// Each immediate-mode operation, for the failure tables below.
struct Operation {
    const char* name;
    void (*run)(RecordingDevice*, Texture*);
};
// With a count of 1 these make a single line from (0,0) to (1,1).
const float LineX[2] = {0, 1}, LineY[2] = {0, 1};
const Operation Operations[] = {
    {"FillRect", [](RecordingDevice* d, Texture*) { d->FillRect(0, 0, 1, 1, Tint); }},
    {"FillGradientRect", [](RecordingDevice* d, Texture*) { d->FillGradientRect(0, 0, 1, 1, Tint, Tint); }},
    {"RenderLines", [](RecordingDevice* d, Texture*) { d->RenderLines(1, Tint, LineX, LineY); }},
    {"RenderImage", [](RecordingDevice* d, Texture* t) { d->RenderImage(0, 0, 1, 1, Ptr<Texture>(t), Tint); }},
    {"RenderText", [](RecordingDevice* d, Texture*) { d->RenderText(&DefaultFont, "Hi", 0, 0, 10, Tint); }},
};

// When buffer creation fails, no operation may reach the device's draw. ClearLog empties Draws
// before each operation, so each one is judged on its own.
TEST_F(RenderDeviceTest, NoBufferMeansNothingIsDrawn) {
    Ptr<Texture> texture = *Device->CreateTexture(Texture_RGBA, 4, 4, nullptr, 1);
    Device->FailCreateBuffer = true;
    for (const Operation& op : Operations) {
        SCOPED_TRACE(op.name);
        Device->ClearLog();
        op.run(Device, texture);
        EXPECT_TRUE(Device->Draws.empty());
    }
}

// When mapping fails, each operation still specifies storage once more but never unmaps and never
// draws.
TEST_F(RenderDeviceTest, FailedMapKeepsTheNewStorageButDrawsNothing) {
    Ptr<Texture> texture = *Device->CreateTexture(Texture_RGBA, 4, 4, nullptr, 1);
    Device->FailMap = true;
    for (const Operation& op : Operations) {
        SCOPED_TRACE(op.name);
        Device->ClearLog();
        // The baseline is read after ClearLog, so the check counts only this operation's call.
        // Before the first operation creates the buffer, the baseline is 0.
        const size_t dataCalls = Device->GetImmediateBuffer()
                                     ? static_cast<RecordingBuffer*>(Device->GetImmediateBuffer())->DataCalls.size()
                                     : 0;
        op.run(Device, texture);
        EXPECT_TRUE(Device->Draws.empty());
        auto* buffer = static_cast<RecordingBuffer*>(Device->GetImmediateBuffer());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->DataCalls.size(), dataCalls + 1);
        EXPECT_EQ(buffer->UnmapCalls, 0);
    }
}

// Setting the window size also sets the viewport to the whole window, as a single logged
// SetViewport call.
TEST_F(RenderDeviceTest, WindowSizeSetsTheWholeWindowViewport) {
    Device->SetWindowSize(1920, 1080);
    EXPECT_EQ(Device->GetWindowWidth(), 1920);
    EXPECT_EQ(Device->GetWindowHeight(), 1080);
    EXPECT_EQ(Device->GetViewport(), Viewport(0, 0, 1920, 1080));
    EXPECT_EQ(Device->Calls, (std::vector<std::string>{"SetViewport 0 0 1920 1080"}));
}

// The log is cleared after SetProjection, so only the scene bracket's calls are compared.
// BeginScene runs post-process setup with 0 before it applies the stored projection.
TEST_F(RenderDeviceTest, SceneBracketOrder) {
    const Matrix4f proj = Matrix4f::Scaling(1, 2, 3);
    Device->SetProjection(proj);
    EXPECT_TRUE(MatrixEq(Device->GetProjection(), proj));
    Device->ClearLog();

    Device->BeginScene();
    Device->FinishScene();
    EXPECT_EQ(Device->Calls, (std::vector<std::string>{"BeginRendering", "InitPostProcessSupport 0",
                                                        "ApplyProjection", "SceneHook 0", "SceneHook 0"}));
    EXPECT_TRUE(MatrixEq(Device->AppliedProjection, proj));
}

// The defaults are checked as plain values.
TEST_F(RenderDeviceTest, ParametersAndFullscreen) {
    const RenderParams& p = Device->GetParams();
    EXPECT_EQ(p.Multisample, 1);
    EXPECT_EQ(p.Fullscreen, 0);
    EXPECT_EQ(p.ValueA, 2);
    EXPECT_EQ(p.ValueB, 1);
    EXPECT_FALSE(Device->IsFullscreen());

    // Fullscreen is turned on here, then SetParams below must turn it off again.
    EXPECT_TRUE(Device->SetFullscreen(1));
    EXPECT_TRUE(Device->IsFullscreen());

    RenderParams q;
    q.Multisample = 4;
    q.DisplayDeviceName = "HMD";
    // SetParams replaces the whole record. Because q leaves Fullscreen at its default, fullscreen
    // ends up off.
    EXPECT_TRUE(Device->SetParams(q));
    EXPECT_EQ(Device->GetParams().Multisample, 4);
    EXPECT_STREQ(Device->GetParams().DisplayDeviceName.ToCStr(), "HMD");
    EXPECT_FALSE(Device->IsFullscreen());
}

// Argument 0 succeeds without building any shaders or the quad, and the active type stays None.
TEST_F(RenderDeviceTest, PostProcessNoneBuildsNothing) {
    EXPECT_TRUE(Device->InitPostProcessSupport(0));
    EXPECT_EQ(Device->GetPostProcessShaders(), nullptr);
    EXPECT_EQ(Device->GetQuadBuffer(), nullptr);
    EXPECT_EQ(Device->GetActivePostProcess(), int(PostProcessShader_None));
}

TEST_F(RenderDeviceTest, PostProcessShaderPairsAndQuad) {
    struct Case {
        int type, vertex, fragment, vertex2, fragment2;
    };
    // Each row gives the type followed by the expected vertex and fragment shader indices. For
    // type 4 a second pair is also built; -1 means no second set is checked.
    const Case cases[] = {
        {0, 2, 5, -1, -1}, {1, 3, 9, -1, -1}, {2, 4, 10, -1, -1}, {3, 5, 11, -1, -1}, {4, 3, 9, 6, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Device->SetRequestedPostProcess(c.type);
        ASSERT_TRUE(Device->InitPostProcessSupport(1));
        EXPECT_EQ(Device->GetActivePostProcess(), c.type);
        ShaderSet* set = Device->GetPostProcessShaders();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(static_cast<RecordingShader*>(set->GetShader(Shader_Vertex))->Index, c.vertex);
        EXPECT_EQ(static_cast<RecordingShader*>(set->GetShader(Shader_Fragment))->Index, c.fragment);
        if (c.vertex2 >= 0) {
            ShaderSet* second = Device->GetPostProcessShaders2();
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(static_cast<RecordingShader*>(second->GetShader(Shader_Vertex))->Index, c.vertex2);
            EXPECT_EQ(static_cast<RecordingShader*>(second->GetShader(Shader_Fragment))->Index, c.fragment2);
        }
    }

    // The quad is built once: a strip over the unit square.
    auto* quad = static_cast<RecordingBuffer*>(Device->GetQuadBuffer());
    ASSERT_NE(quad, nullptr);
    ASSERT_EQ(quad->DataCalls.size(), 1u);
    EXPECT_EQ(quad->DataCalls[0].usage, 0x101);
    ASSERT_EQ(quad->Contents.size(), 176u);
    const Vertex* v = reinterpret_cast<const Vertex*>(quad->Contents.data());
    const Color one(1, 1, 1, 1);
    // The strip order is (0,1), (1,1), (0,0), (1,0), with v running opposite to y: v is 0 where y
    // is 1.
    ExpectVertex(v[0], 0, 1, 0, one, 0, 0);
    ExpectVertex(v[1], 1, 1, 0, one, 1, 0);
    ExpectVertex(v[2], 0, 0, 0, one, 0, 1);
    ExpectVertex(v[3], 1, 0, 0, one, 1, 1);
}

// Initialising again with the same type keeps the same shader-set pointer. Type 9 is rejected, and
// the previously active type 1 stays in effect.
TEST_F(RenderDeviceTest, PostProcessTypeChangeRebuildsAndUnknownTypesFail) {
    Device->SetRequestedPostProcess(1);
    ASSERT_TRUE(Device->InitPostProcessSupport(1));
    ShaderSet* first = Device->GetPostProcessShaders();
    ASSERT_TRUE(Device->InitPostProcessSupport(1));
    EXPECT_EQ(Device->GetPostProcessShaders(), first) << "kept while the type stays";

    Device->SetRequestedPostProcess(9);
    EXPECT_FALSE(Device->InitPostProcessSupport(1));
    EXPECT_EQ(Device->GetActivePostProcess(), 1);
}

// Both calls fill the same buffer (usage 4) with the full 280 bytes copied from the record. The
// buffer is bound as the uniform buffer at index 1.
TEST_F(RenderDeviceTest, BaseLightingUploadsTheWholeRecord) {
    LightingParams lighting;
    lighting.Ambient[0] = 0.5f;
    lighting.LightCount = 1;
    Device->SetLighting(&lighting);
    Device->SetLighting(&lighting);

    auto* buffer = static_cast<RecordingBuffer*>(Device->GetLightingBuffer());
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->DataCalls.size(), 2u) << "one buffer, filled on every call";
    EXPECT_EQ(buffer->DataCalls[0].usage, 4);
    EXPECT_EQ(buffer->DataCalls[0].size, 280u);
    EXPECT_EQ(std::memcmp(buffer->Contents.data(), &lighting, 280), 0);
    EXPECT_EQ(Device->UniformBufferIndex, 1);
    EXPECT_EQ(Device->UniformBuffer, buffer);
}

// Each new fill starts with one reference and uses vertex shader 1. Its fragment shader is 2, or 3
// when alphaOnly is set, and the texture goes at fragment slot 0.
TEST_F(RenderDeviceTest, TextureFillsPickTheirFragmentShader) {
    Ptr<Texture> texture = *Device->CreateTexture(Texture_RGBA, 2, 2, nullptr, 1);
    for (bool alphaOnly : {false, true}) {
        Ptr<ShaderFill> fill = *Device->CreateTextureFill(texture, alphaOnly);
        ASSERT_NE(fill.GetPtr(), nullptr);
        EXPECT_EQ(fill->GetRefCount(), 1);
        EXPECT_EQ(FillShaderIndex(fill, Shader_Vertex), 1);
        EXPECT_EQ(FillShaderIndex(fill, Shader_Fragment), alphaOnly ? 3 : 2);
        EXPECT_EQ(fill->GetTexture(0, Shader_Fragment), texture.GetPtr());
    }
}

// Construction logs "+Work" and destruction logs "-", so the event spans exactly the block.
TEST_F(RenderDeviceTest, GpuEventScopeBracketsItsSpan) {
    {
        GpuEventScope scope(Device, "Work");
        EXPECT_EQ(Device->GpuEvents, (std::vector<std::string>{"+Work"}));
    }
    EXPECT_EQ(Device->GpuEvents, (std::vector<std::string>{"+Work", "-"}));
}

// The qualified RenderDevice:: calls skip the recording overrides to reach the base versions. A
// zero sum shows the three 7s were overwritten.
TEST_F(RenderDeviceTest, BaseResourceDefaults) {
    float out[3] = {7, 7, 7};
    EXPECT_TRUE(Device->ReservedC(0, out));
    EXPECT_EQ(out[0] + out[1] + out[2], 0.0f);
    EXPECT_EQ(Device->ReservedE(), 0);

    // The base shader set is a ShaderSetMatrixTranspose, and Release balances its creation. The
    // base texture and buffer factories return null.
    ShaderSet* set = Device->RenderDevice::CreateShaderSet();
    ASSERT_NE(set, nullptr);
    EXPECT_NE(dynamic_cast<ShaderSetMatrixTranspose*>(set), nullptr);
    set->Release();
    EXPECT_EQ(Device->RenderDevice::CreateTexture(Texture_RGBA, 1, 1, nullptr, 1), nullptr);
    EXPECT_EQ(Device->RenderDevice::CreateBuffer(), nullptr);
}

// Shutdown drops the immediate, lighting and quad buffers and the post-process shaders. A second
// Shutdown must be harmless, and Draws keeps its earlier entry, so a new draw brings the count to
// 2.
TEST_F(RenderDeviceTest, ShutdownReleasesWhatTheBaseHoldsAndMayRepeat) {
    LightingParams lighting;
    Device->SetLighting(&lighting);
    Device->FillRect(0, 0, 1, 1, Tint);
    Device->InitPostProcessSupport(1);
    Device->Shutdown();
    EXPECT_EQ(Device->GetImmediateBuffer(), nullptr);
    EXPECT_EQ(Device->GetLightingBuffer(), nullptr);
    EXPECT_EQ(Device->GetQuadBuffer(), nullptr);
    EXPECT_EQ(Device->GetPostProcessShaders(), nullptr);
    Device->Shutdown();
    Device->FillRect(0, 0, 1, 1, Tint);
    EXPECT_EQ(Device->Draws.size(), 2u) << "drawing after a shutdown makes a new buffer";
}

} // namespace
