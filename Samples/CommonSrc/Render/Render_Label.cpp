/*
 * Implements a non-focusable UI label. Draw either stretches an image fill over the label's
 * rectangle, or paints an optional background and then the text, centred or offset by its measured
 * size. SetImage builds the fill from a texture and built-in shaders, and while a fill is set the
 * text is not drawn.
 */
#include "Render/Render_Label.h"

#include "Render/Render_Device.h"
#include "Render/Render_Font.h"

namespace TAV { namespace Render {

Label::Label() : Text("text") {
    KindValue = Kind_Label;
    Focusable = false;
}

Label::~Label() {
    pImageFill.Clear();
}

// Pairs built-in vertex shader 1 with the given fragment shader and binds the texture to fragment
// unit 0. Returns null if there is no device or no shader set.
Ptr<Fill> Label::CreateImageFill(RenderDevice* device, Texture* texture, int fragmentShader) {
    if (!device)
        return nullptr;
    ShaderSet* shaders = device->CreateShaderSet();
    if (!shaders)
        return nullptr;
    shaders->SetShader(device->LoadBuiltinShader(Shader_Vertex, 1));
    shaders->SetShader(device->LoadBuiltinShader(Shader_Fragment, fragmentShader));
    ShaderFill* fill = new ShaderFill(*shaders);
    if (!fill) {
        shaders->Release();
        return nullptr;
    }
    fill->SetTexture(0, texture, Shader_Fragment);
    return Ptr<Fill>(*static_cast<Fill*>(fill));
}

void Label::SetImage(RenderDevice* device, Texture* texture) {
    // Uses built-in fragment shader 4. A null device clears the fill, so the text draws again.
    pImageFill = CreateImageFill(device, texture, 4);
}

void Label::Draw(RenderDevice* device, const Matrix4f* view) {
    if (!device)
        return;
    if (pImageFill) {
        device->RenderFillRect(pImageFill, 255, view, X, Y, X + Width, Y + Height);
        return;
    }
    // A background with zero alpha is skipped.
    if (BackgroundColor.A != 0)
        device->FillRect(X, Y, X + Width, Y + Height, BackgroundColor, view);

    float size[2];
    MeasureText(pFont, Text.ToCStr(), TextSize, size);
    // Centring puts the measured box in the middle: X 10, width 200 and text 80 wide give 10 + 100
    // - 40 = 70.
    const float tx = CenterH ? X + Width * 0.5f - size[0] * 0.5f : X + TextXOffset;
    const float ty = CenterV ? Y + Height * 0.5f - size[1] * 0.5f : Y + TextYOffset;
    device->RenderText(pFont, Text.ToCStr(), tx, ty, TextSize, TextColor, view);
}

}} // namespace TAV::Render
