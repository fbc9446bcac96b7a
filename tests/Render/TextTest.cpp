// Bitmap text: the default font's metrics, RenderText's layout and MeasureText.

#include "RenderTestSupport.h"

#include <string>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

namespace {

// Opaque tint that every glyph vertex must carry.
const Color Ink(200, 100, 50, 255);

// The byte is read as unsigned, so values above 127 index past 127 instead of going negative.
const FontGlyph& G(char c) { return DefaultFont.chars[static_cast<unsigned char>(c)]; }

// Where one glyph quad should land, in font units.
struct Quad {
    float x0, y0, x1, y1;
};
// The quad starts at the pen plus the glyph's x and rises by its y from the baseline. Its size is
// the texel rectangle scaled by the 1016 x 141 image.
Quad GlyphQuad(char c, float penX, float penY) {
    const FontGlyph& g = G(c);
    const float x0 = penX + g.x, y0 = penY - g.y;
    return {x0, y0, x0 + 1016 * (g.u2 - g.u1), y0 + 141 * (g.v2 - g.v1)};
}

// Each glyph has six vertices: two triangles sharing the top-left and bottom-right corners. Both
// texture pairs hold the glyph's coordinates.
void ExpectQuad(const Vertex* v, char c, float penX, float penY) {
    const Quad q = GlyphQuad(c, penX, penY);
    const FontGlyph& g = G(c);
    const float expected[6][4] = {{q.x0, q.y0, g.u1, g.v1}, {q.x1, q.y0, g.u2, g.v1}, {q.x1, q.y1, g.u2, g.v2},
                                  {q.x0, q.y0, g.u1, g.v1}, {q.x1, q.y1, g.u2, g.v2}, {q.x0, q.y1, g.u1, g.v2}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(::testing::Message() << "glyph '" << c << "' vertex " << i);
        EXPECT_NEAR(v[i].x, expected[i][0], 1e-3);
        EXPECT_NEAR(v[i].y, expected[i][1], 1e-3);
        EXPECT_FLOAT_EQ(v[i].z, 0);
        EXPECT_FLOAT_EQ(v[i].U, expected[i][2]);
        EXPECT_FLOAT_EQ(v[i].V, expected[i][3]);
        EXPECT_FLOAT_EQ(v[i].U2, expected[i][2]);
        EXPECT_FLOAT_EQ(v[i].V2, expected[i][3]);
        EXPECT_EQ(Packed(v[i].C), Packed(Ink));
        EXPECT_FLOAT_EQ(v[i].Nx, 1);
    }
}

using RenderTextTest = RenderFixture;

// Ascent 45 minus descent -11 gives the line height of 56. The image is 1016 texels wide and 141
// high.
TEST(RenderDefaultFontTest, MetricsAndSampleGlyphs) {
    EXPECT_EQ(DefaultFont.lineheight, 56);
    EXPECT_EQ(DefaultFont.ascent, 45);
    EXPECT_EQ(DefaultFont.descent, -11);
    EXPECT_EQ(DefaultFont.twidth, 1016);
    EXPECT_EQ(DefaultFont.theight, 141);
    EXPECT_EQ(DefaultFont.chars, DefaultFontGlyphs);
    EXPECT_EQ(DefaultFont.tex, DefaultFontImage);

    struct Sample {
        char c;
        int x, y, advance;
    };
    for (const Sample& s : {Sample{' ', 0, 0, 15}, Sample{'A', 0, 35, 33}, Sample{'g', 3, 27, 30}}) {
        SCOPED_TRACE(s.c);
        EXPECT_EQ(G(s.c).x, s.x);
        EXPECT_EQ(G(s.c).y, s.y);
        EXPECT_EQ(G(s.c).advance, s.advance);
    }
    EXPECT_EQ(G(' ').u2 - G(' ').u1, 0.0f) << "the space has no texels";
}

// Each printable glyph, 33 through 126, must map to a non-empty texel rectangle inside the image
// that holds at least one texel above 128.
TEST(RenderDefaultFontTest, PrintableGlyphsHaveInkInsideTheImage) {
    for (int c = 33; c < 127; ++c) {
        SCOPED_TRACE(c);
        const FontGlyph& g = DefaultFontGlyphs[c];
        EXPECT_GT(g.advance, 0);
        ASSERT_GE(g.u1, 0.0f);
        ASSERT_LE(g.u2, 1.0f);
        ASSERT_GE(g.v1, 0.0f);
        ASSERT_LE(g.v2, 1.0f);
        // Rounding turns the normalised coordinates back into whole texels.
        const int x0 = int(std::lround(g.u1 * 1016)), x1 = int(std::lround(g.u2 * 1016));
        const int y0 = int(std::lround(g.v1 * 141)), y1 = int(std::lround(g.v2 * 141));
        ASSERT_LT(x0, x1);
        ASSERT_LT(y0, y1);
        int ink = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ink += DefaultFontImage[y * 1016 + x] > 128;
        EXPECT_GT(ink, 0) << "the glyph's rectangle holds its picture";
        // The glyph sits in the line: its top is below the line's top.
        EXPECT_LE(g.y, DefaultFont.ascent);
    }
    // 'A' is 33 x 35 texels: the quad covers exactly its picture.
    const Quad a = GlyphQuad('A', 0, 0);
    EXPECT_NEAR(a.x1 - a.x0, 33, 1e-3);
    EXPECT_NEAR(a.y1 - a.y0, 35, 1e-3);
}

// Empty text, null text and a null font all return before any device call, so the font's fill is
// never created.
TEST_F(RenderTextTest, EmptyTextTouchesNothing) {
    Device->RenderText(&DefaultFont, "", 0, 0, 10, Ink);
    Device->RenderText(&DefaultFont, nullptr, 0, 0, 10, Ink);
    Device->RenderText(nullptr, "A", 0, 0, 10, Ink);
    EXPECT_TRUE(Device->Calls.empty());
    EXPECT_EQ(DefaultFont.fill.GetPtr(), nullptr);
}

TEST_F(RenderTextTest, TwoLinesLaidOutInFontUnitsUnderTheTextMatrix) {
    Device->RenderText(&DefaultFont, "AB\nC", 100, 200, 28, Ink);

    ASSERT_EQ(Device->Draws.size(), 1u);
    const DrawCall& d = Device->Draws[0];
    EXPECT_EQ(d.count, 18) << "three glyphs; the newline makes none";
    EXPECT_EQ(d.prim, Prim_Triangles);
    EXPECT_EQ(d.meshType, Mesh_Scene);
    EXPECT_EQ(d.fill, DefaultFont.fill.GetPtr());
    auto* buffer = static_cast<RecordingBuffer*>(d.vertexBuffer);
    // The buffer is sized from the four bytes of text, newline included, rather than from the
    // three glyphs drawn.
    EXPECT_EQ(buffer->DataCalls.back().size, 4u * 264u) << "six vertices for every byte";
    EXPECT_TRUE(MatrixEq(d.matrix, RowMatrix(0.5f, 0, 0, 100, 0, 0.5f, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1)));

    ASSERT_GE(d.vertices.size(), 18u);
    ExpectQuad(&d.vertices[0], 'A', 0, 45);
    ExpectQuad(&d.vertices[6], 'B', 33, 45);
    ExpectQuad(&d.vertices[12], 'C', 0, 45 + 56);
    // Clockwise on a y-down screen, as the device culls.
    const Vertex* v = d.vertices.data();
    // A positive cross product of the first triangle's two edges shows the winding.
    EXPECT_GT((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x), 0);
}

// A tab followed by digits moves the pen to that column in font units, and the digits draw
// nothing. With no digits the column is 0, and a newline after the tab starts the next line at 0.
TEST_F(RenderTextTest, TabsSetThePenColumn) {
    struct Case {
        const char* text;
        char glyph;
        UPInt glyphIndex; // among the glyphs drawn
        float penX;
    };
    const Case cases[] = {
        {"\t120X", 'X', 0, 120},
        {"\tX", 'X', 0, 0},
        {"A\tX", 'X', 1, 0},
        {"A\t7B", 'B', 1, 7},
        {"\t12\n3", '3', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        Device->ClearLog();
        Device->RenderText(&DefaultFont, c.text, 0, 0, 56, Ink);
        ASSERT_EQ(Device->Draws.size(), 1u);
        const DrawCall& d = Device->Draws[0];
        ASSERT_EQ(d.count, int(6 * (c.glyphIndex + 1)));
        // Texts with a newline draw their glyph one line height lower.
        const float penY = std::strchr(c.text, '\n') ? 45 + 56 : 45;
        ExpectQuad(&d.vertices[6 * c.glyphIndex], c.glyph, c.penX, penY);
    }
}

TEST_F(RenderTextTest, BytesOutsideTheTableDrawTheReplacementGlyph) {
    // Each of the two bytes draws the '?' glyph and advances by its width, so '!' starts two '?'
    // advances in. MeasureText counts them the same way.
    Device->RenderText(&DefaultFont, "\xC3\xA9!", 0, 0, 56, Ink);
    ASSERT_EQ(Device->Draws.size(), 1u);
    const DrawCall& d = Device->Draws[0];
    ASSERT_EQ(d.count, 18);
    ExpectQuad(&d.vertices[0], '?', 0, 45);
    ExpectQuad(&d.vertices[6], '?', float(G('?').advance), 45);
    ExpectQuad(&d.vertices[12], '!', float(2 * G('?').advance), 45);

    float size[2];
    EXPECT_FLOAT_EQ(MeasureText(&DefaultFont, "\xC3\xA9", 56, size), float(2 * G('?').advance));
}

// The fill is built on the first call and kept in the font, so the second call makes no second
// texture. The fixture's TearDown clears it afterwards.
TEST_F(RenderTextTest, FontFillIsMadeOnceFromTheAlphaImage) {
    Device->RenderText(&DefaultFont, "A", 0, 0, 10, Ink);
    Device->RenderText(&DefaultFont, "B", 0, 0, 10, Ink, nullptr);

    ASSERT_EQ(Device->Textures.size(), 1u);
    RecordingTexture* texture = Device->Textures[0];
    EXPECT_EQ(texture->Format, 0x200);
    EXPECT_EQ(texture->Width, 1016);
    EXPECT_EQ(texture->Height, 141);
    EXPECT_EQ(texture->InitialData, DefaultFontImage);
    EXPECT_EQ(texture->MipCount, 1);
    // The texture's one reference belongs to the fill.
    EXPECT_EQ(texture->GetRefCount(), 1) << "only the font's fill holds the texture";

    Fill* fill = DefaultFont.fill;
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(FillShaderIndex(fill, Shader_Vertex), 1);
    EXPECT_EQ(FillShaderIndex(fill, Shader_Fragment), 3);
    EXPECT_EQ(fill->GetTexture(0, Shader_Fragment), texture);
    ASSERT_EQ(Device->Draws.size(), 2u);
    EXPECT_EQ(Device->Draws[1].fill, fill);
}

TEST_F(RenderTextTest, ViewMatrixIsAppliedAfterTheTextMatrix) {
    // Size 112 is twice the line height, so the text matrix scales by 2. The caller's view
    // multiplies it from the left.
    const Matrix4f view = Matrix4f::Translation(0, 0, -5) * Matrix4f::Scaling(2, 2, 2);
    Device->RenderText(&DefaultFont, "A", 3, 4, 112, Ink, &view);
    ASSERT_EQ(Device->Draws.size(), 1u);
    const Matrix4f text = RowMatrix(2, 0, 0, 3, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_TRUE(MatrixEq(Device->Draws[0].matrix, view * text));
}

TEST_F(RenderTextTest, FontTextureFailureDrawsWithoutTexture) {
    // When texture creation fails, the fill is still made and the text still drawn, with unit 0
    // empty.
    Device->FailCreateTexture = true;
    Device->RenderText(&DefaultFont, "A", 0, 0, 10, Ink);
    ASSERT_EQ(Device->Draws.size(), 1u);
    ASSERT_NE(DefaultFont.fill.GetPtr(), nullptr);
    EXPECT_EQ(DefaultFont.fill->GetTexture(0, Shader_Fragment), nullptr);
}

TEST(RenderMeasureTextTest, WidthIsTheWidestLineAndHeightCountsLines) {
    // Widths are in font units scaled by 28 / 56. A line's width is where its pen ends, so the tab
    // back to column 5 in "AB\t5" leaves 5. Empty text still counts one line, and each newline
    // adds one, even a trailing one.
    const float s = 28.0f / 56.0f;
    struct Case {
        const char* text;
        float width; // font units
        int lines;
    };
    const Case cases[] = {
        {"AB\nC", float(G('A').advance + G('B').advance), 2},
        {"C\nAB", float(G('A').advance + G('B').advance), 2},
        {"\t120X", float(120 + G('X').advance), 1},
        {"AB\t5", 5.0f, 1},
        {"", 0.0f, 1},
        {"A\n\n", float(G('A').advance), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        float size[2] = {-1, -1};
        const float w = MeasureText(&DefaultFont, c.text, 28, size);
        EXPECT_FLOAT_EQ(w, c.width * s);
        EXPECT_FLOAT_EQ(size[0], c.width * s);
        EXPECT_FLOAT_EQ(size[1], c.lines * 56 * s);
    }
}

TEST(RenderMeasureTextTest, CharacterRangeBox) {
    const float s = 0.5f;
    // The range is inclusive at both ends. {3, 4} spans from x = 0 to the two advances and from
    // one line height to two.
    const UPInt range[2] = {3, 4}; // "CD" on the second line
    Vector2f box[2];
    MeasureText(&DefaultFont, "AB\nCD", 28, nullptr, range, box);
    EXPECT_FLOAT_EQ(box[0].x, 0);
    EXPECT_FLOAT_EQ(box[0].y, 56 * s);
    EXPECT_FLOAT_EQ(box[1].x, float(G('C').advance + G('D').advance) * s);
    EXPECT_FLOAT_EQ(box[1].y, (56 + 56) * s);

    // B's box starts where A's advance ends.
    const UPInt first[2] = {1, 1}; // "B" alone
    MeasureText(&DefaultFont, "AB\nCD", 28, nullptr, first, box);
    EXPECT_FLOAT_EQ(box[0].x, float(G('A').advance) * s);
    EXPECT_FLOAT_EQ(box[0].y, 0);
    EXPECT_FLOAT_EQ(box[1].x, float(G('A').advance + G('B').advance) * s);
    EXPECT_FLOAT_EQ(box[1].y, 56 * s);
}

TEST(RenderMeasureTextTest, NoFontMeasuresNothing) {
    float size[2] = {5, 5};
    // Without a font, the result and both size entries are 0.
    EXPECT_EQ(MeasureText(nullptr, "A", 10, size), 0.0f);
    EXPECT_EQ(size[0], 0.0f);
    EXPECT_EQ(size[1], 0.0f);
}

} // namespace
