/*
 * Draws a Button in layers: a background fill, an optional image at the left, then text and an
 * optional underline. While the button holds the process-wide focus, its colours and image alpha
 * mix from normal to hover by HoverFade. A set pImageFill replaces all of this with one image. The
 * helpers below clamp and blend colour channels for that mixing.
 */
#include "Render/Render_Button.h"

#include "Render/Render_Device.h"
#include "Render/Render_Font.h"

namespace TAV { namespace Render {

namespace {

// Values are clamped to 0..255 and then truncated, so 127.9 gives 127 and -3 gives 0.
UInt8 Channel(double value) {
    if (value <= 0)
        return 0;
    if (value >= 255)
        return 255;
    return UInt8(int(value));
}

// a + (b - a) x fade per channel, truncated.
Color Blend(Color a, Color b, double fade) {
    // For example, fade 0.5 from R 0 to R 255 gives 127.5, stored as 127.
    return Color(Channel(a.R + (b.R - a.R) * fade), Channel(a.G + (b.G - a.G) * fade),
                 Channel(a.B + (b.B - a.B) * fade), Channel(a.A + (b.A - a.A) * fade));
}

// The gradient's bottom colour: a third of the red, green and blue.
Color Darker(Color c) {
    // For example, (200, 90, 30) becomes (66, 30, 10), with alpha unchanged.
    return Color(UInt8(c.R / 3), UInt8(c.G / 3), UInt8(c.B / 3), c.A);
}

} // namespace

// The hover colours start equal to the normal ones, so focus changes no colour until
// SetHoverColors is called.
Button::Button() {
    KindValue = Kind_Button;
    HoverBackgroundColor = BackgroundColor;
    HoverTextColor = TextColor;
    CenterH = true;
    CenterV = true;
    Focusable = true;
}

Button::~Button() {
    pNormalImageFill.Clear();
    pFocusedImageFill.Clear();
}

// A null texture leaves the existing fill as it was.
void Button::SetImages(RenderDevice* device, Texture* normal, Texture* focused) {
    if (normal)
        pNormalImageFill = CreateImageFill(device, normal, 2);
    if (focused)
        pFocusedImageFill = CreateImageFill(device, focused, 2);
}

void Button::Draw(RenderDevice* device, const Matrix4f* view) {
    if (!device)
        return;
    const float left = X, top = Y, right = X + Width, bottom = Y + Height;
    // This image is the whole drawing: no background, side image or text follows.
    if (pImageFill) {
        device->RenderFillRect(pImageFill, 255, nullptr, left, top, right, bottom);
        return;
    }

    const bool focused = IsFocused();
    // A transparent hover background means no background is drawn while focused, even when
    // BackgroundColor is opaque.
    if (focused && HoverBackgroundColor.A != 0) {
        const Color c = Blend(BackgroundColor, HoverBackgroundColor, HoverFade);
        if (Gradient)
            device->FillGradientRect(left, top, right, bottom, c, Darker(HoverBackgroundColor), view);
        else
            device->FillRect(left, top, right, bottom, c, view);
    } else if (!focused && BackgroundColor.A != 0) {
        if (Gradient)
            device->FillGradientRect(left, top, right, bottom, BackgroundColor, Darker(BackgroundColor), view);
        else
            device->FillRect(left, top, right, bottom, BackgroundColor, view);
    }

    float imageWidth = 0;
    if (pNormalImageFill) {
        const Texture* texture = pNormalImageFill->GetTexture(0, Shader_Fragment);
        if (texture && texture->GetHeight() > 0)
            imageWidth = float(texture->GetWidth()) / float(texture->GetHeight()) * Height;
        if (focused) {
            const Fill* fill = pFocusedImageFill ? pFocusedImageFill.GetPtr() : pNormalImageFill.GetPtr();
            // Alpha runs from 128 at fade 0 to 255 at fade 1; fade 0.5 gives 191.
            const UInt8 alpha = UInt8(int(127 * HoverFade + 128) & 0xff);
            device->RenderFillRect(fill, alpha, nullptr, left, top, left + imageWidth, bottom);
        } else {
            device->RenderFillRect(pNormalImageFill, 255, nullptr, left, top, left + imageWidth, bottom);
        }
    }

    float size[2];
    MeasureText(pFont, Text.ToCStr(), TextSize, size);
    const float tw = size[0], th = size[1];
    // Text is centred in the strip right of the image. With X 0, Width 1, image 0.4 and text 0.2,
    // tx is 0.6, centred on 0.7.
    const float tx = CenterH ? (Width - imageWidth) * 0.5f + X - tw * 0.5f + imageWidth : X + imageWidth;
    const float ty = CenterV ? Height * 0.5f + Y - th * 0.5f : Y;
    const Color textColor = focused ? Blend(TextColor, HoverTextColor, HoverFade) : TextColor;
    device->RenderText(pFont, Text.ToCStr(), tx, ty, TextSize, textColor, view);

    // The underline sits just under the measured text height and is a tenth of the text size
    // thick.
    if (Underline)
        device->FillRect(tx, ty + th, tx + tw, ty + th + 0.1f * TextSize, textColor, view);
}

}} // namespace TAV::Render
