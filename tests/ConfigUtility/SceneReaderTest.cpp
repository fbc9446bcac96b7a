// The scene description reader over a recording device: number lists,
// textures, materials, the file's coordinate conventions, malformed text,
// and the two scenes the build draws.

#include "SceneReader.h"

#include "RenderTestSupport.h"
#include "Render/Render_Fill.h"
#include "Support/CaptureLog.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

// Copies the reader's Array into a std::vector so each case can compare sizes and elements with
// gtest; with pairs set, every two numbers make one vector whose z is 0.
std::vector<Vector3f> Parse(const char* text, bool pairs)
{
    Array<Vector3f> out;
    ::ParseFloatList(text, out, pairs);
    std::vector<Vector3f> v;
    for (UPInt i = 0; i < out.GetSize(); ++i)
        v.push_back(out[i]);
    return v;
}

// Lists live in the kernel's allocator.
class ParseFloatList : public RenderFixture {};

TEST_F(ParseFloatList, GroupsNumbersAsTriplesOrPairs)
{
    // Tokens of 39 and 40 characters probe the reader's token length. A 39-digit run of ones is
    // read as about 1.11e38, which is still within float range. A 40-character token ends the
    // list, so in "over" only the leading triple survives and "5 6" are never reached.
    const std::string long39(39, '1'), long40(40, '1');
    const std::string just39 = "1 2 " + long39, over = "1 2 3 " + long40 + " 5 6";
    struct Case {
        const char* name;
        std::string text;
        bool pairs;
        std::vector<Vector3f> expected;
    };
    // Each row gives the text, the grouping and the vectors expected. A trailing group too short
    // to fill a vector is dropped: "1 2 3 4 5" read as triples gives only {1,2,3}.
    const Case cases[] = {
        {"triples with trailing space", "1 2 3 4 5 6 ", false, {{1, 2, 3}, {4, 5, 6}}},
        {"pairs with trailing space", "1 2 3 4 5 6 ", true, {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}}},
        {"no trailing space", "-1.5 2e2 0.25", false, {{-1.5f, 200, 0.25f}}},
        {"empty", "", false, {}},
        {"newlines and tabs separate", "1\n2\t3\r\n  4 5\t\t6\n", false, {{1, 2, 3}, {4, 5, 6}}},
        {"incomplete group dropped", "1 2 3 4 5", false, {{1, 2, 3}}},
        {"39-character token read", just39, false, {{1, 2, 1.11111111e38f}}},
        {"longer token ends the list", over, false, {{1, 2, 3}}},
    };
    // SCOPED_TRACE puts the case name on every failure inside the loop, since all cases share one
    // test.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Vector3f> got = Parse(c.text.c_str(), c.pairs);
        // Asserting the size first keeps the element loop below inside both vectors.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            // EXPECT_FLOAT_EQ allows a few ULPs, so parsed values such as 1.11111111e38f need not
            // match the literal bit for bit.
            EXPECT_FLOAT_EQ(got[i].x, c.expected[i].x) << i;
            EXPECT_FLOAT_EQ(got[i].y, c.expected[i].y) << i;
            EXPECT_FLOAT_EQ(got[i].z, c.expected[i].z) << i;
        }
    }
}

// The reader appends rather than replacing, and a null text adds nothing. The seed vector plus one
// triple from "1 2 3" therefore gives a size of 2, with the new triple at index 1.
TEST_F(ParseFloatList, AppendsToWhatIsThere)
{
    Array<Vector3f> out;
    out.PushBack(Vector3f(9, 9, 9));
    ::ParseFloatList("1 2 3", out, false);
    ::ParseFloatList(nullptr, out, false);
    ASSERT_EQ(out.GetSize(), 2u);
    EXPECT_EQ(out[1].x, 1.0f);
}

// A model element of the test scenes.
std::string ModelXml(const std::string& name, const std::string& vertices, const std::string& indices,
                     const std::string& materials = "", const std::string& normals = "")
{
    // Any material elements sit between the vertices and the normals. The normals element is
    // always written, even when it is empty, so the defaults cover both the empty-normals and the
    // missing-materials paths.
    std::string m = "<model name=\"" + name + "\" isCollisionModel=\"0\">";
    m += "<vertices>" + vertices + "</vertices>" + materials;
    m += "<normals>" + normals + "</normals><indices>" + indices + "</indices></model>";
    return m;
}

// An index of -1 names no scene texture. The uv text goes inside the texture element, and a scene
// can give one material for each map.
std::string Material(const char* name, int index, const std::string& uv = "")
{
    return std::string("<material name=\"") + name + "\"><texture index=\"" + std::to_string(index) + "\">" + uv +
           "</texture></material>";
}

// Textures come before models, and models carries count="1" whatever follows. The name-filter test
// still reads three models from four elements, so this count does not cap how many models are
// read.
std::string SceneXml(const std::string& models, const std::string& textures = "")
{
    return "<scene>" + textures + "<models count=\"1\">" + models + "</models><lights/></scene>";
}

// Three vertices of three numbers each, ending in a space like the file's lists.
const char* const Triangle = "0 0 0 1 0 0 0 1 0 ";

// Read always passes the colour (10,20,30,40). The cases below expect it on vertices whose
// material has no diffuse texture.
class SceneReader : public RenderFixture {
protected:
    SceneModels Read(const std::string& xml, const char* filter = nullptr, Fill* defaultFill = nullptr)
    {
        return ReadXmlScene(Device, xml.data(), xml.size(), filter, Color(10, 20, 30, 40), defaultFill);
    }
    // Copies the index list so whole lists compare with gtest.
    static std::vector<UInt16> Indices(const Model* m)
    {
        std::vector<UInt16> v;
        for (UPInt i = 0; i < m->Indices.GetSize(); ++i)
            v.push_back(m->Indices[i]);
        return v;
    }
};

// The whole index list is reversed, not each triangle: "0 1 2 3 4 5" becomes 5 4 3 2 1 0. That
// flips each triangle's winding and also the order of the triangles.
TEST_F(SceneReader, StoresIndicesLastFirst)
{
    const SceneModels models = Read(SceneXml(ModelXml("m", "0 0 0 1 0 0 0 1 0 1 1 0 2 0 0 2 1 0 ", "0 1 2 3 4 5 ")));
    ASSERT_EQ(models.GetSize(), 1u);
    EXPECT_EQ(Indices(models[0]), (std::vector<UInt16>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(models[0]->Type, Prim_Triangles);
    EXPECT_TRUE(models[0]->IsVisible());
}

// Positions and normals change differently. Position (1,2,3) becomes (3,2,-1): x takes the old z
// and z takes minus the old x. Normal (1,2,3) only has its z negated, giving (1,2,-3). The third
// normal (0,0,1) therefore ends with Nz -1.
TEST_F(SceneReader, TurnsPositionsAndNormalsIntoViewSpace)
{
    const SceneModels models =
        Read(SceneXml(ModelXml("m", "1 2 3 4 5 6 7 8 9 ", "0 1 2", "", "1 2 3 0 1 0 0 0 1 ")));
    ASSERT_EQ(models.GetSize(), 1u);
    const Vertex& v = models[0]->Vertices[0];
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, -1.0f);
    EXPECT_EQ(v.Nx, 1.0f);
    EXPECT_EQ(v.Ny, 2.0f);
    EXPECT_EQ(v.Nz, -3.0f);
    EXPECT_EQ(models[0]->Vertices[2].Nz, -1.0f);
}

// The vertex shader is 1 in every case, while the fragment shader depends on the maps: 6 with no
// diffuse texture, 2 with diffuse only, 8 with diffuse and lightmap. A lightmap without a diffuse
// map is treated like no texture at all. Textured vertices are white, and untextured ones take the
// Read colour. U comes from the diffuse uv (0.25) and U2 from the lightmap's (0.75).
TEST_F(SceneReader, MaterialsChooseShadersTexturesAndVertexColours)
{
    const std::string textures = "<textures count=\"2\"><texture fileName=\"HeadsUp.png\"/>"
                                 "<texture fileName=\"cursor.tga\"/></textures>";
    const std::string uv = "0.25 0.5 1 0 0 1 ";
    struct Case {
        const char* name;
        std::string materials;
        int fragmentShader;
        int texture0, texture1; // -1: none, else the scene texture's index
        Color colour;
        float u, u2;
    };
    const Color white(255, 255, 255, 255), arg(10, 20, 30, 40);
    const Case cases[] = {
        {"no diffuse texture", Material("diffuse", -1) + Material("lightmap", -1), 6, -1, -1, arg, 0, 0},
        {"diffuse only", Material("diffuse", 0, uv) + Material("lightmap", -1), 2, 0, -1, white, 0.25f, 0},
        {"diffuse and lightmap", Material("diffuse", 1, uv) + Material("lightmap", 0, "0.75 0 0 0 0 0"), 8, 1, 0,
         white, 0.25f, 0.75f},
        {"lightmap without diffuse", Material("lightmap", 0, uv), 6, -1, -1, arg, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SceneModels models = Read(SceneXml(ModelXml("m", Triangle, "0 1 2", c.materials), textures));
        ASSERT_EQ(models.GetSize(), 1u);
        const Fill* fill = models[0]->GetFill();
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(FillShaderIndex(fill, Shader_Vertex), 1);
        EXPECT_EQ(FillShaderIndex(fill, Shader_Fragment), c.fragmentShader);
        // Scene textures are made in list order: the PNG first, then the TGA.
        ASSERT_GE(Device->Textures.size(), 2u);
        // The device's texture record is not cleared between cases, so this read's two textures
        // are always the last two. Scene index 0 maps to base, and index 1 to base+1.
        const size_t base = Device->Textures.size() - 2;
        auto expected = [&](int index) -> const Texture* {
            return index < 0 ? nullptr : Device->Textures[base + size_t(index)];
        };
        EXPECT_EQ(fill->GetTexture(0), expected(c.texture0));
        EXPECT_EQ(fill->GetTexture(1), expected(c.texture1));
        const Vertex& v = models[0]->Vertices[0];
        EXPECT_EQ(v.C, c.colour);
        EXPECT_EQ(v.U, c.u);
        EXPECT_EQ(v.U2, c.u2);
    }
}

// With a default fill passed, a model without materials uses that same fill object, and its
// vertices still take the Read colour. Without one, the model has no fill.
TEST_F(SceneReader, AModelWithoutMaterialsSharesTheDefaultFill)
{
    Ptr<Fill> fill = *Device->CreateTextureFill(nullptr);
    {
        const SceneModels models = Read(SceneXml(ModelXml("m", Triangle, "0 1 2")), nullptr, fill);
        ASSERT_EQ(models.GetSize(), 1u);
        EXPECT_EQ(models[0]->GetFill(), fill.GetPtr());
        EXPECT_EQ(models[0]->Vertices[1].C, Color(10, 20, 30, 40));
    }
    const SceneModels none = Read(SceneXml(ModelXml("m", Triangle, "0 1 2")));
    ASSERT_EQ(none.GetSize(), 1u);
    EXPECT_EQ(none[0]->GetFill(), nullptr);
}

// Entries that do not load still take their place in the list, so index 1 names cursor.tga even
// after a jpg or a fileName-less entry. The count attribute limits reading: when it is absent
// every entry is read, when it exceeds the entries reading stops at the last one, and 0 reads
// none. The file type is taken from the text after the last dot.
TEST_F(SceneReader, TextureListKeepsItsPlacesForNamesThatDoNotLoad)
{
    struct Case {
        const char* name;
        std::string textures;
        int index;
        bool loads; // whether material index names a texture
    };
    const Case cases[] = {
        {"jpg is no texture", "<textures count=\"2\"><texture fileName=\"a.jpg\"/><texture fileName=\"cursor.tga\"/>"
                              "</textures>", 1, true},
        {"jpg entry itself", "<textures count=\"2\"><texture fileName=\"a.jpg\"/><texture fileName=\"cursor.tga\"/>"
                             "</textures>", 0, false},
        {"missing fileName", "<textures count=\"2\"><texture/><texture fileName=\"cursor.tga\"/></textures>", 1, true},
        {"missing file", "<textures count=\"1\"><texture fileName=\"nothing.png\"/></textures>", 0, false},
        {"extension after the last dot", "<textures count=\"1\"><texture fileName=\"cursor.png.tga\"/></textures>",
         0, true},
        {"no count reads every entry", "<textures><texture fileName=\"a.jpg\"/><texture fileName=\"cursor.tga\"/>"
                                       "</textures>", 1, true},
        {"count above the entries stops", "<textures count=\"5\"><texture fileName=\"cursor.tga\"/></textures>", 0,
         true},
        {"count zero reads none", "<textures count=\"0\"><texture fileName=\"cursor.tga\"/></textures>", 0, false},
        {"index past the list", "<textures count=\"1\"><texture fileName=\"cursor.tga\"/></textures>", 1, false},
        {"no texture list", "", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty device record, so a texture made by an earlier case
        // cannot be seen here.
        Device->Textures.clear();
        const SceneModels models =
            Read(SceneXml(ModelXml("m", Triangle, "0 1 2", Material("diffuse", c.index, "0 0 1 0 0 1")), c.textures));
        ASSERT_EQ(models.GetSize(), 1u);
        const Fill* fill = models[0]->GetFill();
        // A named but absent texture still gives the textured material.
        EXPECT_EQ(FillShaderIndex(fill, Shader_Fragment), 2);
        // Only a texture that loads has a width to check; each loading case names the same
        // cursor.tga, so every one expects 32.
        const Texture* t = fill->GetTexture(0);
        EXPECT_EQ(t != nullptr, c.loads);
        if (t)
        {
            EXPECT_EQ(t->GetWidth(), 32);
        }
    }
}

// Without a filter, a, b and b are read; the bare model element has no vertices and is left out.
// The filter "b" keeps only the first b. Its first vertex x of 5 becomes z -5 by the same axis
// change as the view-space test.
TEST_F(SceneReader, NameFilterTakesTheFirstMatchOnly)
{
    const std::string models = ModelXml("a", Triangle, "0 1 2") + ModelXml("b", "5 0 0 1 0 0 0 1 0 ", "0 1 2") +
                               ModelXml("b", "7 0 0 1 0 0 0 1 0 ", "0 1 2") + "<model>" + "</model>";
    EXPECT_EQ(Read(SceneXml(models)).GetSize(), 3u);
    const SceneModels b = Read(SceneXml(models), "b");
    ASSERT_EQ(b.GetSize(), 1u);
    EXPECT_EQ(b[0]->Vertices[0].z, -5.0f);
    EXPECT_EQ(Read(SceneXml(models), "c").GetSize(), 0u);
}

// A bad index drops only its triangle, and the rest of the model is kept and reversed. "0 1 2 0 2
// 4" over four vertices keeps {2,1,0}. Values of 65536, -1, "x", "2z" or 23 digits each count as
// bad. A last triangle with fewer than three indices is dropped. A model left with no triangles is
// dropped as a whole.
TEST_F(SceneReader, MalformedTextGivesFewerModelsOrTriangles)
{
    const std::string quad = "0 0 0 1 0 0 1 1 0 0 1 0 ";
    struct Case {
        const char* name;
        std::string xml;
        size_t models;
        std::vector<UInt16> indices; // of the first model
    };
    const Case cases[] = {
        {"not XML", "<scene><models>", 0, {}},
        {"empty", "", 0, {}},
        {"other root", "<place><models><model><vertices>0 0 0</vertices></model></models></place>", 0, {}},
        {"no models element", "<scene><textures count=\"0\"/></scene>", 0, {}},
        {"no vertices", SceneXml("<model name=\"m\"><indices>0 1 2</indices></model>"), 0, {}},
        {"empty vertices", SceneXml(ModelXml("m", "", "0 1 2")), 0, {}},
        {"no indices", SceneXml("<model name=\"m\"><vertices>0 0 0 1 0 0 0 1 0</vertices></model>"), 0, {}},
        {"index past the vertices", SceneXml(ModelXml("m", quad, "0 1 2 0 2 4")), 1, {2, 1, 0}},
        {"index past 16 bits", SceneXml(ModelXml("m", quad, "0 1 65536 0 2 3")), 1, {3, 2, 0}},
        {"negative index", SceneXml(ModelXml("m", quad, "0 1 -1 0 2 3")), 1, {3, 2, 0}},
        {"not a number", SceneXml(ModelXml("m", quad, "0 1 x 0 2 3 0 1 2z")), 1, {3, 2, 0}},
        {"huge number", SceneXml(ModelXml("m", quad, "0 1 99999999999999999999999 0 2 3")), 1, {3, 2, 0}},
        {"incomplete last triangle", SceneXml(ModelXml("m", quad, "0 1 2 0 2")), 1, {2, 1, 0}},
        {"indices on lines", SceneXml(ModelXml("m", quad, "\n0 1 2\n0 2 3\n")), 1, {3, 2, 0, 2, 1, 0}},
        {"every triangle bad", SceneXml(ModelXml("m", quad, "7 8 9")), 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SceneModels models = Read(c.xml);
        ASSERT_EQ(models.GetSize(), c.models);
        if (c.models)
        {
            EXPECT_EQ(Indices(models[0]), c.indices);
        }
    }
}

// Lists shorter than the vertices cover only the first vertices. "0.5 0.5" sets the first vertex's
// coordinates, and the third vertex keeps U and V at 0. "0 1 0" gives normals only to the first
// vertex, so the third keeps a default-built Vertex's normal.
TEST_F(SceneReader, ShortNormalAndCoordinateListsLeaveVertexDefaults)
{
    const SceneModels models = Read(SceneXml(ModelXml("m", Triangle, "0 1 2", Material("diffuse", 0, "0.5 0.5 "),
                                                      "0 1 0 "),
                                             "<textures count=\"1\"><texture fileName=\"cursor.tga\"/></textures>"));
    ASSERT_EQ(models.GetSize(), 1u);
    const Vertex& first = models[0]->Vertices[0];
    const Vertex& last = models[0]->Vertices[2];
    EXPECT_EQ(first.U, 0.5f);
    EXPECT_EQ(first.Ny, 1.0f);
    EXPECT_EQ(last.U, 0.0f);
    EXPECT_EQ(last.V, 0.0f);
    const Vertex defaults;
    EXPECT_EQ(last.Nx, defaults.Nx);
    EXPECT_EQ(last.Ny, defaults.Ny);
    EXPECT_EQ(last.Nz, defaults.Nz);
}

// 65537 vertices need index 65536, one past what UInt16 can hold, so the big model is left out.
// The small model after it is still read.
TEST_F(SceneReader, AModelBeyondSixteenBitIndicesIsLeftOut)
{
    std::string vertices;
    for (int i = 0; i < 65537; ++i)
        vertices += "0 0 0 ";
    const SceneModels models = Read(SceneXml(ModelXml("big", vertices, "0 1 2") + ModelXml("small", Triangle, "0 1 2")));
    ASSERT_EQ(models.GetSize(), 1u);
    EXPECT_EQ(models[0]->Vertices.GetSize(), 3u);
}

// The reader with its log captured.
class SceneReaderLog : public SceneReader {
protected:
    // The base SetUp runs first, then the global log is pointed at Captured. One empty message is
    // logged before the test begins, and the blocks it allocates are added to BlocksBefore.
    void SetUp() override
    {
        SceneReader::SetUp();
        Saved = Log::GetGlobalLog();
        Log::SetGlobalLog(&Captured);
        // The log's listener hub is made by the first message and kept for
        // the process; made here, it is not taken for a leak of the test.
        const int before = CountTrackedBlocks();
        LogText("%s", "");
        BlocksBefore += CountTrackedBlocks() - before;
        Captured.Clear();
    }
    void TearDown() override
    {
        // The saved log is restored before the fixture, and Captured with it, goes away, so later
        // messages do not go to a dead log.
        Log::SetGlobalLog(Saved);
        SceneReader::TearDown();
    }

    TAV::Test::CaptureLog Captured;
    Log* Saved = nullptr;
};

// The log names a model by its name attribute, and says so when it has none.
TEST_F(SceneReaderLog, NamesAModelWithoutANameSafely)
{
    std::string big;
    for (int i = 0; i < 65537; ++i)
        big += "0 0 0 ";
    const std::string quad = "0 0 0 1 0 0 1 1 0 0 1 0 ";
    const std::string nameless = "<model><vertices>";
    struct Case {
        const char* name;
        std::string model;
        size_t models;
        const char* message;
    };
    // Each case expects exactly one message. A named model appears as its quoted name, and a
    // nameless one as "without a name". A dropped-triangle model is still returned, while an
    // oversized one is not.
    const Case cases[] = {
        {"dropped triangles, no name", nameless + quad + "</vertices><indices>0 1 2 0 2 9</indices></model>", 1,
         "Scene model without a name: triangles naming missing vertices dropped"},
        {"too many vertices, no name", nameless + big + "</vertices><indices>0 1 2</indices></model>", 0,
         "Scene model without a name: 65537 vertices, more than 16-bit indices reach"},
        {"dropped triangles, named", ModelXml("desk", quad, "0 1 2 0 2 9"), 1,
         "Scene model \"desk\": triangles naming missing vertices dropped"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Captured.Clear();
        EXPECT_EQ(Read(SceneXml(c.model)).GetSize(), c.models);
        EXPECT_EQ(Captured.Texts(), std::vector<std::string>{c.message});
    }
}

// For each shipped scene, the model count, each model's vertex count and, where non-zero, its
// triangle count are checked against the table.
TEST_F(SceneReader, ReadsTheShippedScenes)
{
    struct Case {
        const char* path;
        std::vector<std::pair<UPInt, UPInt>> models; // vertices, triangles (0: any)
    };
    const Case cases[] = {
        {":/TavrinAssets/ConfigUtilDeskScene.xml", {{45906, 0}, {392, 0}}},
        {":/TavrinAssets/ConfigUtilSkybox.xml", {{314, 576}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Every triangle of the file must survive the reader's checks.
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        std::vector<UPInt> fileIndexCounts;
        // Counts the numbers in every indices element of the file. 9 is the length of "<indices>",
        // and simplified() collapses the whitespace so a split on single spaces gives one piece
        // per number. Equal counts after loading mean no triangle was dropped.
        for (int at = text.indexOf("<indices>"); at >= 0; at = text.indexOf("<indices>", at + 1))
        {
            const int end = text.indexOf("</indices>", at);
            fileIndexCounts.push_back(
                UPInt(text.mid(at + 9, end - at - 9).simplified().split(' ').size()));
        }

        // The device keeps textures from earlier cases, so a load is judged by growth of exactly
        // one texture.
        const size_t texturesBefore = Device->Textures.size();
        const SceneModels models = LoadXmlSceneModels(Device, c.path, nullptr, Color(222, 184, 135, 255), nullptr);
        ASSERT_EQ(models.GetSize(), c.models.size());
        ASSERT_EQ(fileIndexCounts.size(), c.models.size());
        ASSERT_EQ(Device->Textures.size(), texturesBefore + 1);
        const RecordingTexture* texture = Device->Textures.back();
        // The scene's texture must carry the same format value that the PNG tests expect from
        // LoadPngTexture.
        EXPECT_EQ(texture->Format, 0x40100);
        for (UPInt i = 0; i < models.GetSize(); ++i)
        {
            const Model* m = models[i];
            EXPECT_EQ(m->Vertices.GetSize(), c.models[i].first);
            EXPECT_EQ(m->Indices.GetSize() % 3, 0u);
            EXPECT_EQ(m->Indices.GetSize(), fileIndexCounts[i]);
            if (c.models[i].second)
            {
                EXPECT_EQ(m->Indices.GetSize() / 3, c.models[i].second);
            }
            EXPECT_EQ(FillShaderIndex(m->GetFill(), Shader_Fragment), 2);
            EXPECT_EQ(m->GetFill()->GetTexture(0), texture);
            EXPECT_EQ(m->Vertices[0].C, Color(255, 255, 255, 255));
            for (UPInt v = 0; v < m->Vertices.GetSize(); ++v)
            {
                const Vertex& x = m->Vertices[v];
                // Every texture coordinate of every vertex must lie within 0 to 1.
                ASSERT_TRUE(x.U >= 0 && x.U <= 1 && x.V >= 0 && x.V <= 1) << "vertex " << v;
            }
        }
    }
    // A name filter over the shipped desk.
    EXPECT_EQ(LoadXmlSceneModels(Device, ":/TavrinAssets/ConfigUtilDeskScene.xml", "Chair", Color(), nullptr)
                  .GetSize(),
              1u);
    // A path that names no file gives no models rather than failing.
    EXPECT_EQ(LoadXmlSceneModels(Device, ":/TavrinAssets/NoSuchScene.xml", nullptr, Color(), nullptr).GetSize(), 0u);
}

// Keeps a copy of each texture's data, which the loader frees after the call.
class CopyingDevice : public RecordingDevice {
public:
    // Four bytes a pixel are copied before the device call, so a 2x2 picture records 16 bytes.
    Texture* CreateTexture(int format, int width, int height, const void* data, int mipCount) override
    {
        const UInt8* bytes = static_cast<const UInt8*>(data);
        Data.assign(bytes, bytes + size_t(width) * size_t(height) * 4);
        return RecordingDevice::CreateTexture(format, width, height, data, mipCount);
    }
    std::vector<UInt8> Data;
};

// This fixture makes its own device and allocator tracking, without RenderFixture. Each test
// releases its texture before TearDown, where the device is released and the block count must
// match the count from SetUp.
class PngTexture : public ::testing::Test {
protected:
    void SetUp() override
    {
        BlocksBefore = TAV::Test::InstallTrackedAllocator();
        Device = new CopyingDevice;
        ASSERT_TRUE(Dir.isValid());
    }
    void TearDown() override
    {
        Device->Release();
        EXPECT_EQ(TAV::Test::CountTrackedBlocks(), BlocksBefore);
        TAV::Test::RemoveTrackedAllocator();
    }
    std::string Save(const QImage& image, const char* name)
    {
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path.toStdString();
    }

    CopyingDevice* Device = nullptr;
    QTemporaryDir Dir;
    int BlocksBefore = 0;
};

// Rows are stored bottom first, and each pixel's bytes as R, G, B, A. The bottom-left pixel
// (1,2,3,255) comes first in the data and the top-right (50,60,70,80) last. The format check on
// the reread file makes sure the ARGB path is the one tested.
TEST_F(PngTexture, MirrorsRowsAndKeepsAlpha)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 20, 30, 40)); // top left
    image.setPixel(1, 0, qRgba(50, 60, 70, 80));
    image.setPixel(0, 1, qRgba(1, 2, 3, 255)); // bottom left
    image.setPixel(1, 1, qRgba(4, 5, 6, 128));
    const std::string path = Save(image, "argb.png");
    ASSERT_EQ(QImage(QString::fromStdString(path)).format(), QImage::Format_ARGB32);

    Texture* t = LoadPngTexture(Device, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<RecordingTexture*>(t)->Format, 0x40100);
    EXPECT_EQ(static_cast<RecordingTexture*>(t)->MipCount, 1);
    EXPECT_EQ(Device->Data, (std::vector<UInt8>{1, 2, 3, 255, 4, 5, 6, 128, 10, 20, 30, 40, 50, 60, 70, 80}));
    t->Release();
}

// An RGB32 picture has no alpha, so every pixel gets 255. With rows mirrored, the lower pixel
// (1,2,3) is first in the data.
TEST_F(PngTexture, OpaquePicturesGetFullAlpha)
{
    QImage image(1, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(9, 8, 7));
    image.setPixel(0, 1, qRgb(1, 2, 3));
    const std::string path = Save(image, "rgb.png");
    ASSERT_EQ(QImage(QString::fromStdString(path)).format(), QImage::Format_RGB32);
    Texture* t = LoadPngTexture(Device, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Device->Data, (std::vector<UInt8>{1, 2, 3, 255, 9, 8, 7, 255}));
    t->Release();
}

// A greyscale PNG, a missing file and a null device each give null, and none of them creates a
// texture on the device.
TEST_F(PngTexture, OtherFormatsAndMissingFilesGiveNothing)
{
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(100);
    const std::string greyPath = Save(grey, "grey.png");
    ASSERT_EQ(QImage(QString::fromStdString(greyPath)).format(), QImage::Format_Grayscale8);
    EXPECT_EQ(LoadPngTexture(Device, greyPath.c_str()), nullptr);
    EXPECT_EQ(LoadPngTexture(Device, (Dir.path() + "/none.png").toStdString().c_str()), nullptr);
    EXPECT_EQ(LoadPngTexture(nullptr, greyPath.c_str()), nullptr);
    EXPECT_TRUE(Device->Textures.empty());
}

} // namespace
