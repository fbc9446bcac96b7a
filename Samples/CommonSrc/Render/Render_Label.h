#pragma once
// A component that shows a text, or an image instead.

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Render/Render_Component.h"
#include "Render/Render_Fill.h"

namespace TAV { namespace Render {

class Texture;

class Label : public Component {
public:
    Label();
    ~Label() override;

    void Draw(RenderDevice* device, const Matrix4f* view) override;

    void SetText(const char* text) { Text = text; }
    const char* GetText() const { return Text.ToCStr(); }
    void SetCentered(bool horizontal, bool vertical) {
        CenterH = horizontal;
        CenterV = vertical;
    }
    // Where the text starts when not centred, relative to the rectangle.
    void SetTextOffset(float x, float y) {
        TextXOffset = x;
        TextYOffset = y;
    }
    // Shows the texture (premultiplied alpha) over the whole rectangle.
    void SetImage(RenderDevice* device, Texture* texture);
    Fill* GetImageFill() const { return pImageFill; }

protected:
    // A fill over built-in vertex shader 1 and the given fragment shader
    // holding the texture at fragment unit 0; null when none can be made.
    static Ptr<Fill> CreateImageFill(RenderDevice* device, Texture* texture, int fragmentShader);

    String Text;
    bool CenterV = false;
    bool CenterH = false;
    Ptr<Fill> pImageFill;
    float TextYOffset = 0;
    float TextXOffset = 0;
};

}} // namespace TAV::Render
