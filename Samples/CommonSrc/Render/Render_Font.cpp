/*
 * Holds the built-in font record and measures text by the same byte rules RenderText uses. A
 * newline starts a row one line height down, a tab followed by digits jumps to that column in font
 * units, and any other byte adds its glyph's advance.
 */
#include "Render/Render_Font.h"

namespace TAV { namespace Render {

Font DefaultFont = {56, 45, -11, DefaultFontGlyphs, nullptr, 1016, 141, DefaultFontImage, nullptr};

float MeasureText(const Font* font, const char* text, float size, float* outSize, const UPInt* charRange,
                  Vector2f* box) {
    const bool wantBox = charRange && box;
    if (wantBox)
        box[0] = box[1] = Vector2f();
    // With no usable font or text, outSize is zeroed and the box stays at the origin.
    if (!font || !text || font->lineheight <= 0) {
        if (outSize)
            outSize[0] = outSize[1] = 0;
        return 0;
    }

    float width = 0, widest = 0, heightOffset = 0;
    for (UPInt i = 0; text[i]; ++i) {
        const UPInt at = i;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            if (width > widest)
                widest = width;
            width = 0;
            heightOffset += float(font->lineheight);
            continue;
        }
        // A range index that falls on a newline never sets its corner, because newlines skip these
        // checks.
        if (wantBox && at == charRange[0])
            box[0] = Vector2f(width, heightOffset);
        if (c == '\t') {
            float column = 0;
            while (text[i + 1] >= '0' && text[i + 1] <= '9')
                column = column * 10 + float(text[++i] - '0');
            width = column;
        } else {
            width += float(font->GetGlyph(c).advance);
        }
        if (wantBox && at == charRange[1])
            box[1] = Vector2f(width, heightOffset);
    }
    if (width > widest)
        widest = width;

    // Example: size 28 with line height 56 gives s = 0.5, so two rows whose widest is 100 units
    // measure 50 by (56 + 56) * 0.5 = 56.
    const float s = size / float(font->lineheight);
    const float w = widest * s;
    if (outSize) {
        outSize[0] = w;
        outSize[1] = (heightOffset + float(font->lineheight)) * s;
    }
    if (wantBox) {
        box[0] = box[0] * s;
        box[1].x *= s;
        box[1].y = (box[1].y + float(font->lineheight)) * s;
    }
    return w;
}

}} // namespace TAV::Render
