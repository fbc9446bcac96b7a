#pragma once
// A focusable label with hover colours that pulse while focused, optional
// images at its left and an optional underline.

#include "Render/Render_Label.h"

namespace TAV { namespace Render {

class Button : public Label {
public:
    Button();
    ~Button() override;

    void Draw(RenderDevice* device, const Matrix4f* view) override;

    void SetHoverColors(Color background, Color text) {
        HoverBackgroundColor = background;
        HoverTextColor = text;
    }
    // 0 shows the normal colours, 1 the hover colours; the owner drives it.
    void SetHoverFade(double fade) { HoverFade = fade; }
    double GetHoverFade() const { return HoverFade; }
    void SetUnderline(bool underline) { Underline = underline; }
    bool IsUnderlined() const { return Underline; }
    void SetGradient(bool gradient) { Gradient = gradient; }
    // Images drawn texture times colour; without a focused texture the
    // focused image stays as it was.
    void SetImages(RenderDevice* device, Texture* normal, Texture* focused = nullptr);

protected:
    Color HoverBackgroundColor;
    Color HoverTextColor;
    bool Gradient = true;
    Ptr<Fill> pNormalImageFill;
    Ptr<Fill> pFocusedImageFill;
    double HoverFade = 1.0;
    bool Underline = false;
};

}} // namespace TAV::Render
