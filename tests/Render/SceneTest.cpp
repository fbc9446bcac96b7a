// Scene graph, materials and lighting against the recording device.

#include "RenderTestSupport.h"

#include "Render/Render_Collision.h"

#include <string>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

namespace {

// Quarter turn in radians, used for every rotation quaternion in these tests.
const float HalfPi = 1.5707964f;

// Treats p as a column vector with w = 1 and reads M by rows. It then divides by the resulting w,
// so projective matrices work as well as affine ones.
Vector3f Apply(const Matrix4f& m, const Vector3f& p) {
    float v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = m.M[r][0] * p.x + m.M[r][1] * p.y + m.M[r][2] * p.z + m.M[r][3];
    return Vector3f(v[0] / v[3], v[1] / v[3], v[2] / v[3]);
}

// Compares each component within 1e-4, loose enough for the rounding that a quarter-turn rotation
// leaves.
void ExpectNear(const Vector3f& a, const Vector3f& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);
}

// Builds a one-triangle model in the xy plane. The tests adopt its initial reference with the
// Ptr-from-dereference form, so the count starts at 1, as the reference checks below show.
Model* Triangle() {
    Model* m = new Model;
    m->AddVertex(Vertex(0, 0, 0));
    m->AddVertex(Vertex(1, 0, 0));
    m->AddVertex(Vertex(0, 1, 0));
    m->AddTriangle(0, 1, 2);
    return m;
}

using RenderSceneTest = RenderFixture;

TEST_F(RenderSceneTest, ModelUnderAContainerIsPlacedByBothTransforms) {
    Container world;
    world.SetPosition(Vector3f(1, 2, 3));
    world.SetOrientation(Quatf(Vector3f(0, 0, 1), HalfPi));
    Ptr<Model> model = *Triangle();
    model->SetPosition(Vector3f(10, 0, 0));
    world.Add(model);

    // The parent is applied last. The model's origin goes from its own offset (10, 0, 0), through
    // the quarter turn about z to (0, 10, 0), then to the container's position (1, 12, 3), and
    // finally to (1, 12, -2).
    const Matrix4f parent = Matrix4f::Translation(0, 0, -5);
    world.Render(parent, Device);

    ASSERT_EQ(Device->Draws.size(), 1u);
    const DrawCall& d = Device->Draws[0];
    // Rotated about the container's origin first, then moved with it.
    ExpectNear(Apply(d.matrix, Vector3f(0, 0, 0)), Vector3f(1, 12, -2));
    ExpectNear(Apply(d.matrix, Vector3f(1, 0, 0)), Vector3f(1, 13, -2));
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(d.prim, Prim_Triangles);
    EXPECT_EQ(d.fill, Device->DefaultFill.GetPtr()) << "a model without a fill uses the device's";
    EXPECT_EQ(d.indices, (std::vector<UInt16>{0, 1, 2}));
    ASSERT_EQ(d.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(d.vertices[1].x, 1);
    // Each event scope is logged as "+name" on entry and "-" on exit, so one model gives one
    // balanced pair.
    EXPECT_EQ(Device->GpuEvents, (std::vector<std::string>{"+Model_Render", "-"}));
}

TEST_F(RenderSceneTest, ModelBuffersAreMadeOnceUntilReleased) {
    Container world;
    Ptr<Model> model = *Triangle();
    world.Add(model);

    world.Render(Matrix4f(), Device);
    // The first render creates a vertex buffer and then an index buffer, each sized for three
    // elements. The usage values are compared as the device records them.
    ASSERT_EQ(Device->Buffers.size(), 2u);
    EXPECT_EQ(Device->Buffers[0]->DataCalls[0].usage, 0x101);
    EXPECT_EQ(Device->Buffers[0]->DataCalls[0].size, 3 * sizeof(Vertex));
    EXPECT_EQ(Device->Buffers[1]->DataCalls[0].usage, 0x102);
    EXPECT_EQ(Device->Buffers[1]->DataCalls[0].size, 3 * sizeof(UInt16));

    // Editing the array after upload does not upload again. The second render creates no buffer
    // and still draws the old x of 1.
    model->Vertices[1].x = 7;
    world.Render(Matrix4f(), Device);
    EXPECT_EQ(Device->Buffers.size(), 2u);
    EXPECT_FLOAT_EQ(Device->Draws[1].vertices[1].x, 1) << "changed arrays wait for a buffer release";

    // ReleaseBuffers on the container reaches its model and drops both buffer pointers. The next
    // render therefore uploads again, bringing the count to four and the edited x of 7 into the
    // draw.
    world.ReleaseBuffers();
    EXPECT_EQ(model->VertexBuffer.GetPtr(), nullptr);
    EXPECT_EQ(model->IndexBuffer.GetPtr(), nullptr);
    world.Render(Matrix4f(), Device);
    EXPECT_EQ(Device->Buffers.size(), 4u);
    EXPECT_FLOAT_EQ(Device->Draws[2].vertices[1].x, 7);
}

// An empty container, and a container whose only model is hidden, both return before touching the
// device: no draw, no event scope and no upload.
TEST_F(RenderSceneTest, HiddenModelsAndEmptyContainersDrawNothing) {
    Container empty;
    empty.Render(Matrix4f(), Device);

    Container world;
    Ptr<Model> model = *Triangle();
    model->SetVisible(false);
    world.Add(model);
    world.Render(Matrix4f(), Device);

    EXPECT_TRUE(Device->Draws.empty());
    EXPECT_TRUE(Device->GpuEvents.empty()) << "no event scope for a hidden model";
    EXPECT_TRUE(Device->Buffers.empty());
}

// The Ptr holds one reference and Add takes a second. The container gives its reference back when
// it is destroyed at the end of the inner block.
TEST_F(RenderSceneTest, NodeTypesAndContainerReferences) {
    Ptr<Node> plain = *new Node;
    Ptr<Model> model = *new Model(Prim_Lines);
    {
        Container c;
        EXPECT_EQ(plain->GetType(), Node_Plain);
        EXPECT_EQ(model->GetType(), Node_Model);
        EXPECT_EQ(c.GetType(), Node_Container);
        EXPECT_EQ(model->Type, Prim_Lines);
        c.Add(plain);
        c.Add(model);
        EXPECT_EQ(model->GetRefCount(), 2);
        c.Render(Matrix4f(), Device); // a plain node draws nothing; an empty model draws with count 0
        ASSERT_EQ(Device->Draws.size(), 1u);
        EXPECT_EQ(Device->Draws[0].count, 0);
    }
    EXPECT_EQ(model->GetRefCount(), 1) << "the container let go of its children";
}

// A fresh node's matrix equals a default Matrix4f. The translation sits in the last column,
// M[r][3], so points are transformed as column vectors.
TEST_F(RenderSceneTest, MatrixIsTranslationTimesRotation) {
    Node n;
    EXPECT_TRUE(MatrixEq(n.GetMatrix(), Matrix4f()));
    n.SetPosition(Vector3f(4, 5, 6));
    const Matrix4f& m = n.GetMatrix();
    EXPECT_FLOAT_EQ(m.M[0][3], 4);
    EXPECT_FLOAT_EQ(m.M[1][3], 5);
    EXPECT_FLOAT_EQ(m.M[2][3], 6);

    n.SetOrientation(Quatf(Vector3f(0, 1, 0), HalfPi));
    // (1, 0, 0) turns to (0, 0, -1) about y, then moves.
    ExpectNear(Apply(n.GetMatrix(), Vector3f(1, 0, 0)), Vector3f(4, 5, 5));
}

// Scene::Render opens its own event scope, updates the lighting record from the view, copies it to
// the device's lighting buffer and only then renders the world inside that scope.
TEST_F(RenderSceneTest, SceneRendersLightsThenWorld) {
    Scene scene;
    Ptr<Model> model = *Triangle();
    scene.World.Add(model);
    scene.Lighting.LightCount = 1;
    scene.LightPos[0] = Vector3f(1, 2, 3);

    const Matrix4f view = Matrix4f::Translation(0, 0, -10);
    // The light at (1, 2, 3) is moved by the view's z offset to (1, 2, -7), and w is stored as 1.
    // Version counts this single update.
    scene.Render(Device, view);

    EXPECT_EQ(Device->GpuEvents, (std::vector<std::string>{"+Scene_Render", "+Model_Render", "-", "-"}));
    EXPECT_EQ(scene.Lighting.Version, 1);
    EXPECT_FLOAT_EQ(scene.Lighting.LightPos[0][2], -7);
    EXPECT_FLOAT_EQ(scene.Lighting.LightPos[0][3], 1);
    auto* lighting = static_cast<RecordingBuffer*>(Device->GetLightingBuffer());
    ASSERT_NE(lighting, nullptr);
    // The device buffer holds a byte-for-byte copy of the whole record as it stands after the
    // update.
    EXPECT_EQ(std::memcmp(lighting->Contents.data(), &scene.Lighting, sizeof(LightingParams)), 0);
    ASSERT_EQ(Device->Draws.size(), 1u);
    // With the container and model both at the identity, the draw matrix is the view itself.
    EXPECT_TRUE(MatrixEq(Device->Draws[0].matrix, view));
}

// Update increments Version even when LightCount is 0. In that case no position is written, so
// every stored w keeps its initial 0.
TEST(RenderLightingTest, UpdateMovesOnlyCountedLights) {
    LightingParams lp;
    Vector3f world[LightingParams::MaxLights];
    world[0] = Vector3f(1, 0, 0);
    world[1] = Vector3f(0, 2, 0);
    Matrix4f view = Matrix4f::Translation(1, 1, 1);
    view.M[3][3] = 2; // a projective w, to see the divide

    lp.Update(view, world);
    EXPECT_EQ(lp.Version, 1);
    for (int i = 0; i < LightingParams::MaxLights; ++i)
        EXPECT_EQ(lp.LightPos[i][3], 0.0f) << "count 0 moves nothing";

    // With two lights, the view adds 1 to each axis and gives w = 2. So (1, 0, 0) becomes (2, 1,
    // 1, 2), divided to (1, 0.5, 0.5, 1), and (0, 2, 0) gives y = 3 / 2 = 1.5. Light 2 lies past
    // the count and keeps w = 0.
    lp.LightCount = 2;
    lp.Update(view, world);
    EXPECT_EQ(lp.Version, 2);
    EXPECT_FLOAT_EQ(lp.LightPos[0][0], 1.0f);
    EXPECT_FLOAT_EQ(lp.LightPos[0][1], 0.5f);
    EXPECT_FLOAT_EQ(lp.LightPos[1][1], 1.5f);
    EXPECT_FLOAT_EQ(lp.LightPos[1][3], 1.0f);
    EXPECT_EQ(lp.LightPos[2][3], 0.0f);
}

TEST(RenderLightingTest, CountsAboveTheArraysAreClamped) {
    // More lights than the record holds must not run past its arrays
    // (nor past the caller's eight positions).
    struct Case {
        float count;
        int used;
    };
    // The float count is clamped to between 0 and 8 and truncated: 12 and 8 give 8, -3 gives 0 and
    // 2.7 gives 2. Exactly that many leading lights get w = 1 under the identity view.
    for (const Case& c : {Case{12, 8}, Case{8, 8}, Case{-3, 0}, Case{2.7f, 2}}) {
        SCOPED_TRACE(c.count);
        LightingParams lp;
        lp.LightCount = c.count;
        Vector3f world[LightingParams::MaxLights];
        lp.Update(Matrix4f(), world);
        EXPECT_EQ(lp.GetLightCount(), c.used);
        for (int i = 0; i < LightingParams::MaxLights; ++i)
            EXPECT_EQ(lp.LightPos[i][3], i < c.used ? 1.0f : 0.0f);
    }
}

// Set sends four uniforms in a fixed order. The per-light arrays carry four floats per light in
// use, so 2 lights give 8 values, and a count of 12, clamped to 8, gives 32 with LightCount
// reported as 8.
TEST_F(RenderSceneTest, LightingUniformsFollowTheCount) {
    Ptr<ShaderSet> set = *new ShaderSet;
    set->SetShader(Device->VertexShaders[1]);
    RecordingShader* shader = Device->VertexShaders[1];
    // Only a shader marked to accept uniforms takes them.
    shader->AcceptUniforms = true;

    struct Case {
        float count;
        size_t perLight;
        float countValue;
    };
    for (const Case& c : {Case{2, 8, 2}, Case{12, 32, 8}}) {
        SCOPED_TRACE(c.count);
        shader->Uniforms.clear();
        LightingParams lp;
        lp.LightCount = c.count;
        lp.Set(set);
        ASSERT_EQ(shader->Uniforms.size(), 4u);
        EXPECT_EQ(shader->Uniforms[0].name, "Ambient");
        EXPECT_EQ(shader->Uniforms[0].values.size(), 4u);
        EXPECT_EQ(shader->Uniforms[1].name, "LightCount");
        EXPECT_EQ(shader->Uniforms[1].values, std::vector<float>{c.countValue});
        EXPECT_EQ(shader->Uniforms[2].name, "LightPos");
        EXPECT_EQ(shader->Uniforms[2].values.size(), c.perLight);
        EXPECT_EQ(shader->Uniforms[3].name, "LightColor");
        EXPECT_EQ(shader->Uniforms[3].values.size(), c.perLight);
    }
}

// Reversed corners build identical bytes, so AddBox orders each axis's bounds itself. Each of the
// six faces adds four vertices and six indices, giving 24 and 36.
TEST_F(RenderSceneTest, AddBoxOrdersCornersAndOffsetsIndices) {
    Ptr<Model> a = *new Model, b = *new Model;
    const Color c(9, 8, 7, 6);
    a->AddBox(c, 0, 0, 0, 1, 2, 3);
    b->AddBox(c, 1, 2, 3, 0, 0, 0);
    ASSERT_EQ(a->Vertices.GetSize(), 24u);
    ASSERT_EQ(a->Indices.GetSize(), 36u);
    EXPECT_EQ(std::memcmp(a->Vertices.GetDataPtr(), b->Vertices.GetDataPtr(), 24 * sizeof(Vertex)), 0);
    EXPECT_EQ(std::memcmp(a->Indices.GetDataPtr(), b->Indices.GetDataPtr(), 36 * sizeof(UInt16)), 0);

    // Top face: normal +y, texture coordinates (z, x).
    const Vertex& top2 = a->Vertices[2];
    EXPECT_FLOAT_EQ(top2.x, 1);
    EXPECT_FLOAT_EQ(top2.y, 2);
    EXPECT_FLOAT_EQ(top2.z, 3);
    EXPECT_FLOAT_EQ(top2.U, 3);
    EXPECT_FLOAT_EQ(top2.V, 1);
    EXPECT_FLOAT_EQ(top2.Ny, 1);
    EXPECT_EQ(Packed(top2.C), Packed(c));
    // Front face (z1): normal -z, texture coordinates (x, y).
    const Vertex& front2 = a->Vertices[18];
    EXPECT_FLOAT_EQ(front2.Nz, -1);
    EXPECT_FLOAT_EQ(front2.U, 1);
    EXPECT_FLOAT_EQ(front2.V2, 2);

    // A second box is appended after the first. Its indices are offset by the 24 vertices already
    // present, so they address its own corners.
    a->AddBox(c, 5, 5, 5, 6, 6, 6);
    ASSERT_EQ(a->Indices.GetSize(), 72u);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(a->Indices[36 + i], a->Indices[i] + 24) << i;
}

TEST_F(RenderSceneTest, ShaderFillBindsContiguousTexturesStageByStage) {
    std::vector<const RecordingTexture*> order;
    // Each texture is one texel high and as wide as its id, which keeps them distinct. BindOrder
    // makes each texture append itself to order when bound.
    auto make = [&](int id) {
        auto* t = static_cast<RecordingTexture*>(Device->CreateTexture(Texture_RGBA, id, 1, nullptr, 1));
        t->BindOrder = &order;
        return Ptr<Texture>(*static_cast<Texture*>(t));
    };
    Ptr<Texture> frag0 = make(1), frag2 = make(2), vert0 = make(3), comp0 = make(4), other = make(5);

    ShaderSet* shaders = new ShaderSet;
    shaders->SetShader(Device->VertexShaders[1]);
    Ptr<ShaderFill> fill = *new ShaderFill(*shaders);
    fill->SetTexture(0, frag0, Shader_Fragment);
    fill->SetTexture(2, frag2, Shader_Fragment);
    fill->SetTexture(0, vert0, Shader_Vertex);
    fill->SetTexture(0, comp0, Shader_Compute);
    // Ignored: index past the table, or a stage without textures.
    fill->SetTexture(8, other, Shader_Fragment);
    fill->SetTexture(0, other, Shader_Geometry);
    // Ignored calls take no reference, so the test's Ptr is still the only holder of other.
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_EQ(fill->GetTexture(8, Shader_Fragment), nullptr);
    EXPECT_EQ(fill->GetTexture(0, Shader_Geometry), nullptr);
    EXPECT_EQ(fill->GetTexture(2, Shader_Fragment), frag2.GetPtr());

    // Set binds the fill's shader set exactly once, then its textures stage by stage.
    const int shaderSets = Device->VertexShaders[1]->SetCalls;
    fill->Set(Prim_Triangles);
    EXPECT_EQ(Device->VertexShaders[1]->SetCalls, shaderSets + 1);
    EXPECT_EQ(order, (std::vector<const RecordingTexture*>{static_cast<RecordingTexture*>(vert0.GetPtr()),
                                                            static_cast<RecordingTexture*>(comp0.GetPtr()),
                                                            static_cast<RecordingTexture*>(frag0.GetPtr())}))
        << "vertex, then stage 3, then fragment; unit 2 is not reached past the empty unit 1";
    EXPECT_TRUE(static_cast<RecordingTexture*>(frag2.GetPtr())->Binds.empty());

    // Passing nullptr clears the slot.
    fill->SetTexture(0, nullptr, Shader_Fragment);
    EXPECT_EQ(frag0->GetRefCount(), 1) << "replacing an entry releases the old texture";
}

// SetShader files a shader under its own stage, taking a reference and releasing whatever held
// that stage before. So v2 replaces v1 while f1 sits beside it.
TEST_F(RenderSceneTest, ShaderSetStoresByStageAndForwardsUniforms) {
    Ptr<ShaderSet> set = *new ShaderSet;
    RecordingShader* v1 = Device->VertexShaders[1];
    RecordingShader* v2 = Device->VertexShaders[2];
    RecordingShader* f1 = Device->FragmentShaders[1];
    const int v1Refs = v1->GetRefCount();
    set->SetShader(v1);
    EXPECT_EQ(v1->GetRefCount(), v1Refs + 1);
    set->SetShader(f1);
    set->SetShader(v2);
    EXPECT_EQ(set->GetShader(Shader_Vertex), v2);
    EXPECT_EQ(set->GetShader(Shader_Fragment), f1);
    EXPECT_EQ(v1->GetRefCount(), v1Refs) << "the replaced shader is released";

    // SetUniform reports whether any stored shader accepted the value, and none accepts yet.
    EXPECT_FALSE(set->SetUniform("X", 1, nullptr)) << "no shader takes it";
    f1->AcceptUniforms = true;
    const float one = 1;
    EXPECT_TRUE(set->SetUniform("X", 1, &one));

    Matrix4f m;
    m.M[0][1] = 5; // row 0, column 1
    EXPECT_TRUE(set->SetUniform4x4f("M", m));
    ASSERT_EQ(f1->Uniforms.back().values.size(), 16u);
    EXPECT_EQ(f1->Uniforms.back().values[1], 5) << "the base set passes rows as they are";

    // The transposing set sends columns instead. M[0][1] = 5 lands at index 4, and index 1 now
    // reads M[1][0], which is 0.
    Ptr<ShaderSet> transposing = *new ShaderSetMatrixTranspose;
    transposing->SetShader(f1);
    EXPECT_TRUE(transposing->SetUniform4x4f("M", m));
    EXPECT_EQ(f1->Uniforms.back().values[4], 5);
    EXPECT_EQ(f1->Uniforms.back().values[1], 0);

    const float m3[12] = {};
    // The 3x3 form takes twelve floats and forwards all twelve.
    EXPECT_TRUE(set->SetUniform3x3f("N", m3));
    EXPECT_EQ(f1->Uniforms.back().values.size(), 12u);

    // Once the fragment shader is unset, nothing is left to accept X, so SetUniform fails again.
    set->UnsetShader(Shader_Fragment);
    EXPECT_EQ(set->GetShader(Shader_Fragment), nullptr);
    EXPECT_FALSE(set->SetUniform("X", 1, &one));
}

TEST_F(RenderSceneTest, LineGridSegments) {
    const Color minor(1, 1, 1, 255), major(2, 2, 2, 255);
    // Traced from the expected segments: lines along A reach 2 either side and sit at B offsets 0
    // and ±1. Lines along B reach 1 either side and sit at A offsets 0, ±1 and ±2. Offsets 0 and
    // ±2 take the major colour and ±1 the minor.
    Ptr<Model> grid = *CreateGridModel(2, 1, 2, minor, major, Vector3f(1, 0, 0), Vector3f(0, 0, 1));
    ASSERT_NE(grid.GetPtr(), nullptr);
    EXPECT_EQ(grid->Type, Prim_Lines);
    // Along B: i = 0, 1, -1; along A: i = 0, 1, -1, 2, -2.
    struct Segment {
        Vector3f positive, negative;
        Color c;
    };
    const Segment expected[] = {
        {{2, 0, 0}, {-2, 0, 0}, major},  {{2, 0, 1}, {-2, 0, 1}, minor},  {{2, 0, -1}, {-2, 0, -1}, minor},
        {{0, 0, 1}, {0, 0, -1}, major},  {{1, 0, 1}, {1, 0, -1}, minor},  {{-1, 0, 1}, {-1, 0, -1}, minor},
        {{2, 0, 1}, {2, 0, -1}, major},  {{-2, 0, 1}, {-2, 0, -1}, major},
    };
    const size_t n = sizeof(expected) / sizeof(expected[0]);
    // Every segment has its own two vertices and two indices, so the 8 segments give 16 of each.
    ASSERT_EQ(grid->Vertices.GetSize(), 2 * n);
    ASSERT_EQ(grid->Indices.GetSize(), 2 * n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Vertex& p = grid->Vertices[grid->Indices[2 * i]];
        const Vertex& q = grid->Vertices[grid->Indices[2 * i + 1]];
        ExpectNear(Vector3f(p.x, p.y, p.z), expected[i].positive);
        ExpectNear(Vector3f(q.x, q.y, q.z), expected[i].negative);
        EXPECT_EQ(Packed(p.C), Packed(expected[i].c));
        // The positive end carries U = 1 and the negative end U = 0, both with V = 0.5.
        EXPECT_FLOAT_EQ(p.U, 1);
        EXPECT_FLOAT_EQ(q.U, 0);
        EXPECT_FLOAT_EQ(p.V, 0.5f);
    }

    EXPECT_EQ(CreateGridModel(20000, 20000, 5, minor, major, Vector3f(1, 0, 0), Vector3f(0, 1, 0)), nullptr)
        << "more vertices than 16-bit indices reach";
}

TEST_F(RenderSceneTest, CollisionRayStopsShortOfTheLastPlaneCrossed) {
    CollisionModel cube; // the box [-1, 1]^3
    // Each plane faces outward with D = -1, bounding the cube 1 unit along its normal. That is why
    // a point on the surface still passes TestPoint.
    cube.AddPlane(CollisionPlane(Vector3f(-1, 0, 0), -1));
    cube.AddPlane(CollisionPlane(Vector3f(1, 0, 0), -1));
    cube.AddPlane(CollisionPlane(Vector3f(0, -1, 0), -1));
    cube.AddPlane(CollisionPlane(Vector3f(0, 1, 0), -1));
    cube.AddPlane(CollisionPlane(Vector3f(0, 0, -1), -1));
    cube.AddPlane(CollisionPlane(Vector3f(0, 0, 1), -1));

    EXPECT_TRUE(cube.TestPoint(Vector3f(1, 1, 1))) << "the surface counts as inside";
    EXPECT_FALSE(cube.TestPoint(Vector3f(1.5f, 0, 0)));

    CollisionPlane hit;
    float length = 5;
    // The ray from x = -5 reaches the x = -1 face after 4 units. The result is pulled back by a
    // margin of 0.05 to 3.95, and that face's normal is reported.
    ASSERT_TRUE(cube.TestRay(Vector3f(-5, 0, 0), Vector3f(1, 0, 0), &length, &hit));
    EXPECT_NEAR(length, 3.95f, 1e-5);
    EXPECT_FLOAT_EQ(hit.N.x, -1);

    length = 10;
    EXPECT_FALSE(cube.TestRay(Vector3f(-5, 0, 0), Vector3f(1, 0, 0), &length, &hit)) << "the end lies outside";

    // Outside two planes: the one crossed last decides.
    length = 1;
    // With direction (3, 1.5, 0), the y = -1 plane is crossed at parameter 1/3 and the x = -1
    // plane at 2/3. The later crossing wins, and the margin is taken off that parameter.
    ASSERT_TRUE(cube.TestRay(Vector3f(-3, -1.5f, 0), Vector3f(3, 1.5f, 0), &length, &hit));
    EXPECT_FLOAT_EQ(hit.N.x, -1);
    EXPECT_NEAR(length, 2.0f / 3.0f - 0.05f, 1e-5);

    length = 4;
    // Starting inside, no plane is crossed, so the length becomes 0.
    ASSERT_TRUE(cube.TestRay(Vector3f(0, 0, 0), Vector3f(0, 1, 0), &length, &hit));
    EXPECT_EQ(length, 0.0f);
    EXPECT_FLOAT_EQ(hit.N.x, -1) << "an inside origin reports the first plane";

    length = 0.02f;
    // The face is crossed at 0.01, and 0.01 - 0.05 is clamped up to 0.
    ASSERT_TRUE(cube.TestRay(Vector3f(-1.01f, 0, 0), Vector3f(1, 0, 0), &length, &hit));
    EXPECT_EQ(length, 0.0f) << "the margin never makes the length negative";
}

} // namespace
