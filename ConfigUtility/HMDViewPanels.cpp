// The 2D panels of the in-headset view: the menu, the eye measurement and
// help. Positions are panel units; font sizes follow the panel scale so the
// text keeps its size on every headset.

#include "HMDView.h"

#include "EyeMeasurement.h"
#include "SceneReader.h"
#include "WrappedQFile.h"

#include "Render/Render_Font.h"
#include "Render/Render_TextureLoaders.h"

using namespace TAV;
using namespace TAV::Render;

namespace {

// The orange arrow and step buttons of the measurement and help panels.
void StyleStepButton(Button& button, const char* text, float fontSize)
{
    // Builds the component trees drawn in the view's 2D states. BuildMeasurePanel is the entry
    // point: it builds the measurement panel, sets default line positions, and then builds the
    // menu and help panels. All of these are labels and buttons laid out in panel units, with x
    // roughly -0.5..0.5 and y growing downward. Each button has the view as listener, so presses
    // return through OnComponentEvent to OnButton. Textures load from ':/' resource paths, font
    // sizes are scaled by panelScale, and StyleStepButton gives the arrow and step buttons their
    // shared text, font and colours.
    button.SetText(text);
    button.SetFont(&DefaultFont, fontSize);
    button.SetTextColor(Color::FromUInt32(0x80ffffff));
    button.SetBackgroundColor(Color::FromUInt32(0x80e37c44));
    button.SetHoverColors(Color::FromUInt32(0xffe37c44), Color::FromUInt32(0xffffffff));
}

} // namespace

Ptr<Texture> HMDView::LoadTgaResource(const char* path, int alpha)
{
    // An empty pointer is returned when there is no renderer or the load fails, and callers skip
    // the image in that case.
    Ptr<Texture> texture;
    if (!pRender)
        return texture;
    // The WrappedQFile lets the loader read the ':/' resource path through Qt.
    WrappedQFile file(QString::fromLatin1(path));
    if (Texture* loaded = LoadTextureTga(pRender, &file, alpha))
        texture = *loaded;
    return texture;
}

Ptr<Texture> HMDView::LoadPngResource(const char* path)
{
    Ptr<Texture> texture;
    if (!pRender)
        return texture;
    if (Texture* loaded = LoadPngTexture(pRender, path))
        texture = *loaded;
    return texture;
}

void HMDView::PlaceCloseButton(Button& button, const Label& onLabel)
{
    // A 0.06 square near the label's top right. For measureLabel (x -0.5, width 1.0, y -0.25) it
    // covers x 0.42..0.48 and y -0.22..-0.16.
    button.SetRect(onLabel.GetX() + onLabel.GetWidth() - 0.08f, onLabel.GetY() + 0.03f, 0.06f, 0.06f);
    button.SetBackgroundColor(Color::FromUInt32(0));
    button.SetText(" ");
    button.SetFont(&DefaultFont, panelScale * 22.0f);
    // One file read twice: dimmed until focused.
    Ptr<Texture> normal = LoadTgaResource(":/TavrinAssets/delete.tga", 128);
    Ptr<Texture> focused = LoadTgaResource(":/TavrinAssets/delete.tga", 255);
    // Both images are set only if the dimmed load succeeded; without it the button keeps its plain
    // look.
    if (normal)
        button.SetImages(pRender, normal, focused);
    button.SetCentered(true, true);
    button.AddListener(this);
}

void HMDView::BuildMenuPanel()
{
    menuIconLabel.SetRect(-0.3f, -0.3f, 0.6f, 0.1f);
    menuIconLabel.SetBackgroundColor(Color::FromUInt32(0xff808080));
    menuIconLabel.SetFont(&DefaultFont, panelScale * 32.0f);
    // The text is set whether or not the logo texture below loads.
    menuIconLabel.SetText("Tavrin Icon");
    menuIconLabel.SetCentered(true, true);
    Ptr<Texture> logo = LoadTgaResource(":/TavrinAssets/TavrinLogoBlack.tga", 255);
    if (logo)
        menuIconLabel.SetImage(pRender, logo);
    menuPanel.AddChild(&menuIconLabel);

    menuTitleLabel.SetRect(-0.5f, -0.15f, 1.0f, 0.1f);
    menuTitleLabel.SetText("Vorn Configuration");
    menuTitleLabel.SetTextColor(Color::FromUInt32(0xffcc6633));
    menuTitleLabel.SetFont(&DefaultFont, panelScale * 48.0f);
    menuTitleLabel.SetCentered(true, true);
    menuPanel.AddChild(&menuTitleLabel);

    Button* const buttons[4] = {&menuMeasureButton, &menuSettingsButton, &menuHelpButton, &menuCloseButton};
    const char* const texts[4] = {"Measure IPD", "Settings Viewer", "Help", "Close"};
    for (int i = 0; i < 4; ++i)
    {
        Button& button = *buttons[i];
        // The four buttons are 0.1 high and spaced 0.125 apart, at y 0.05, 0.175, 0.3 and 0.425.
        button.SetRect(-0.35f, 0.05f + 0.125f * float(i), 0.7f, 0.1f);
        button.SetText(texts[i]);
        button.SetTextColor(Color::FromUInt32(0xff723e22));
        button.SetHoverColors(Color::FromUInt32(0), Color::FromUInt32(0xffffffff));
        button.SetFont(&DefaultFont, panelScale * 32.0f);
        button.AddListener(this);
        menuPanel.AddChild(&button);
    }
}

void HMDView::BuildMeasurePanel()
{
    measureLabel.SetRect(-0.5f, -0.25f, 1.0f, 0.75f);
    measureLabel.SetText("");
    measureLabel.SetBackgroundColor(Color::FromUInt32(0x2acc6633));
    measureLabel.SetTextColor(Color::FromUInt32(0xffffffff));
    measureLabel.SetFont(&DefaultFont, panelScale * 20.0f);
    measureLabel.SetCentered(true, false);
    measureLabel.SetTextOffset(0.0f, 0.1f);
    measurePanel.AddChild(&measureLabel);

    StyleStepButton(measureLeftButton, "<", panelScale * 24.0f);
    measureLeftButton.SetRect(-0.44f, 0.275f, 0.1f, 0.075f);
    StyleStepButton(measureRightButton, ">", panelScale * 24.0f);
    measureRightButton.SetRect(-0.33f, 0.275f, 0.1f, 0.075f);

    measureReadout.SetRect(-0.2f, 0.275f, 0.4f, 0.075f);
    measureReadout.SetText("Field = 0 mm");
    measureReadout.SetTextColor(Color::FromUInt32(0xffffffff));
    measureReadout.SetFont(&DefaultFont, panelScale * 20.0f);
    // The readout has no listener, so it shows text but triggers nothing.
    measureReadout.SetCentered(false, true);

    StyleStepButton(measurePrevButton, "< Prev", panelScale * 20.0f);
    measurePrevButton.SetRect(-0.125f, 0.375f, 0.25f, 0.075f);
    StyleStepButton(measureNextButton, "Next >", panelScale * 20.0f);
    measureNextButton.SetRect(0.175f, 0.375f, 0.25f, 0.075f);

    PlaceCloseButton(measureCloseButton, measureLabel);
    // The close button already got its listener in PlaceCloseButton; the readout gets none.
    for (Button* button : {&measureNextButton, &measureLeftButton, &measureRightButton, &measurePrevButton})
        button->AddListener(this);

    measureLabel.AddChild(&measureNextButton);
    measureLabel.AddChild(&measureCloseButton);
    measureLabel.AddChild(&measureLeftButton);
    measureLabel.AddChild(&measureRightButton);
    measureLabel.AddChild(&measureReadout);
    measureLabel.AddChild(&measurePrevButton);

    // These defaults hold until entering StateMeasure replaces them with InitialMeasureLines.
    SetMeasureLines(EyeMeasureLines{150, 550, 700, 1100});

    // The menu and help panels come with it, so that every state has its panel.
    BuildMenuPanel();
    BuildHelpPanel();
}

void HMDView::BuildHelpPanel()
{
    helpLabel.SetRect(-0.5f, -0.25f, 1.0f, 0.75f);
    helpLabel.SetBackgroundColor(Color::FromUInt32(0x2acc6633));
    helpLabel.SetTextColor(Color::FromUInt32(0xffffffff));
    helpLabel.SetFont(&DefaultFont, panelScale * 20.0f);
    // Help text is left-aligned and offset, unlike the centred measurement text.
    helpLabel.SetCentered(false, false);
    helpLabel.SetTextOffset(0.05f, 0.15f);
    helpPanel.AddChild(&helpLabel);

    StyleStepButton(helpNextButton, "Next >", panelScale * 20.0f);
    helpNextButton.SetRect(0.175f, 0.375f, 0.25f, 0.075f);
    StyleStepButton(helpPrevButton, "< Prev", panelScale * 20.0f);
    helpPrevButton.SetRect(-0.125f, 0.375f, 0.25f, 0.075f);
    // The step buttons are added as children of helpLabel, as with measureLabel, so they draw with
    // its tree.
    helpNextButton.AddListener(this);
    helpPrevButton.AddListener(this);
    PlaceCloseButton(helpCloseButton, helpLabel);

    helpLabel.AddChild(&helpNextButton);
    helpLabel.AddChild(&helpPrevButton);
    helpLabel.AddChild(&helpCloseButton);
}
