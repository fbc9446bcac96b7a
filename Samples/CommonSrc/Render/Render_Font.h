#pragma once
// Bitmap fonts: a glyph table for the character codes 0-127 over an 8-bit
// alpha image, and the text measuring that matches RenderDevice::RenderText.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Types.h"
#include "Render/Render_Fill.h"

namespace TAV { namespace Render {

// One glyph: offsets and advance in font units (y measured upwards from the
// baseline to the glyph's top edge), and its rectangle in the image (0..1,
// v growing downwards).
struct FontGlyph {
    SInt16 x, y;
    SInt16 advance;
    float u1, v1, u2, v2;
};

struct Font {
    static constexpr int GlyphCount = 128;
    // Drawn in place of codes outside the table.
    static constexpr unsigned char ReplacementChar = '?';

    int lineheight;
    int ascent;
    int descent;
    const FontGlyph* chars;
    const void* reserved;
    int twidth;
    int theight;
    const unsigned char* tex;
    // Created by the first RenderText and owned by the device that made it;
    // the owner releases it together with that device.
    mutable Ptr<Fill> fill;

    const FontGlyph& GetGlyph(unsigned char c) const { return chars[c < GlyphCount ? c : ReplacementChar]; }
};

// The built-in font: line height 56, ascent 45, descent -11, 1016 x 141 image.
extern Font DefaultFont;
extern const FontGlyph DefaultFontGlyphs[Font::GlyphCount];
extern const unsigned char DefaultFontImage[1016 * 141];

// Measures text as RenderText lays it out at the given size. Returns the
// width of the widest line; outSize gets width and height. With a character
// range (first and last byte index) and a box, the box gets the range's
// corners: the left edge before the first and the right edge after the last
// byte, on the rows they sit in (the second corner at the row's bottom).
float MeasureText(const Font* font, const char* text, float size, float* outSize = nullptr,
                  const UPInt* charRange = nullptr, Vector2f* box = nullptr);

}} // namespace TAV::Render
