// The demo scene of the in-headset view: materials, the desk and sky box
// from their scene files, the demo panel with its screen overlay, and the
// tracking camera's bounds.

#include "HMDView.h"

#include "ConfigWnd.h"
#include "SceneReader.h"

#include "Render/Render_Font.h"

#include <cfloat>
#include <cmath>
#include <vector>

using namespace TAV;
using namespace TAV::Render;

namespace {

// The options panel's labels and buttons share one look.
void StyleOption(Label& widget, const char* text, float x, float y, float width, float height)
{
    // Buttons pass through this helper as Labels, so every option gets the same rect handling,
    // left-aligned text, colour and 0.12 font scale.
    widget.SetRect(x, y, width, height);
    widget.SetText(text);
    widget.SetCentered(false, false);
    widget.SetTextColor(Color::FromUInt32(0xff723e22));
    widget.SetFont(&DefaultFont, 0.12f);
}

} // namespace

// Null without a device or shader set. The two numbers pick built-in vertex and fragment shaders,
// and the optional texture is bound at unit 0.
Ptr<ShaderFill> HMDView::MakeFill(int vertexShader, int fragmentShader, Texture* texture)
{
    if (!pRender)
        return nullptr;
    ShaderSet* shaders = pRender->CreateShaderSet();
    if (!shaders)
        return nullptr;
    shaders->SetShader(pRender->LoadBuiltinShader(Shader_Vertex, vertexShader));
    shaders->SetShader(pRender->LoadBuiltinShader(Shader_Fragment, fragmentShader));
    // The new fill's initial reference is adopted by the Ptr.
    Ptr<ShaderFill> fill = *new ShaderFill(*shaders);
    if (texture)
        fill->SetTexture(0, texture);
    return fill;
}

// Does nothing without a device, leaving pDefaultFill and fills[1] unset.
void HMDView::CreateGridFills()
{
    if (!pRender)
        return;
    // Bright lines on the top and left edge of every dark cell.
    const int size = 256;
    std::vector<UInt8> texels(size * size * 4);
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            UInt8* t = &texels[(y * size + x) * 4];
            // A 16-texel band along the top and left of each 256-texel tile. Texel (20, 5) is a
            // line, (20, 20) is dark; repeat sampling turns adjacent tiles into a grid.
            const bool line = x <= 15 || y <= 15;
            t[0] = line ? 194 : 16;
            t[1] = line ? 190 : 16;
            t[2] = line ? 65 : 16;
            t[3] = 255;
        }
    }
    Ptr<Texture> grid;
    // The texture is adopted only if creation succeeds; otherwise grid stays null and fills[1] is
    // built without a texture.
    if (Texture* created = pRender->CreateTexture(Texture_RGBA | Texture_GenMipmaps, size, size, texels.data()))
    {
        grid = *created;
        grid->SetSampleMode(Sample_Anisotropic | Sample_Repeat);
    }

    // Both fills share vertex shader 1; the default fill has no texture, while the grid fill uses
    // fragment shader 2 with the grid. Other entries of fills stay as they were.
    pDefaultFill = MakeFill(1, 6, nullptr);
    fills[1] = MakeFill(1, 2, grid);
}

void HMDView::BuildDemoScene()
{
    // Desk, placed on the floor in front of the seated or standing user.
    deskModels = LoadXmlScene(this, ":/TavrinAssets/ConfigUtilDeskScene.xml", pRender, nullptr,
                              Color::FromUInt32(0xff87b8de));
    // The lowest vertex of all desk models sets the height: yOffset = -minY * 0.01 - 0.035. For
    // minY = -70, yOffset is 0.665 and the scaled lowest point lands at -0.035.
    if (deskModels.GetSize() > 0)
    {
        float minY = FLT_MAX;
        for (UPInt m = 0; m < deskModels.GetSize(); ++m)
        {
            const Array<Vertex>& vertices = deskModels[m]->Vertices;
            for (UPInt v = 0; v < vertices.GetSize(); ++v)
                minY = vertices[v].y < minY ? vertices[v].y : minY;
        }
        // Models with no vertices leave minY unset; 0 is used then.
        if (minY == FLT_MAX)
            minY = 0.0f;
        // Quarter turn about the vertical axis, as the scene files hold it.
        const float c = -9.4174942e-7f;
        const Matrix4f turn(c, 0, -1, 0, 0, 1, 0, 0, 1, 0, c, 0, 0, 0, 0, 1);
        const Matrix4f scale = Matrix4f::Scaling(0.01f, 0.01f, 0.01f);
        const float yOffset = -minY * 0.01f - 0.035f;
        // Seated and standing placements share the turn and scale and differ only in distance
        // along -z: 0.6 against 0.2.
        seatedDeskMatrix = Matrix4f::Translation(0.0f, yOffset, -0.6f) * turn * scale;
        standingDeskMatrix = Matrix4f::Translation(0.0f, yOffset, -0.2f) * turn * scale;
    }
    // With no models loaded, both desk matrices keep their default values.
    for (UPInt m = 0; m < deskModels.GetSize(); ++m)
    {
        // Every desk model starts at the seated placement.
        deskModels[m]->SetMatrix(seatedDeskMatrix);
        deskScene.World.Add(deskModels[m]);
    }

    LightingParams& lighting = deskScene.Lighting;
    // The light goes into the next free slot only when there is room; otherwise the lighting is
    // unchanged.
    const int light = lighting.GetLightCount();
    if (light < LightingParams::MaxLights)
    {
        for (int i = 0; i < 3; ++i)
            lighting.Ambient[i] = 0.4f;
        lighting.Ambient[3] = 1.0f;
        deskScene.LightPos[light] = Vector3f(-0.1f, 1.1f, -0.6f);
        for (int i = 0; i < 4; ++i)
            lighting.LightColor[light][i] = 1.0f;
        lighting.LightCount += 1;
    }

    skyboxModels = LoadXmlScene(this, ":/TavrinAssets/ConfigUtilSkybox.xml", pRender, nullptr,
                                Color::FromUInt32(0xff87b8de));
    for (UPInt m = 0; m < skyboxModels.GetSize(); ++m)
    {
        // The sky box models take the seated desk matrix as well.
        skyboxModels[m]->SetMatrix(seatedDeskMatrix);
        skyboxScene.World.Add(skyboxModels[m]);
    }

    // The demo panel: a screen with the logo, "Start" and then the options.
    demoBackdropLabel.SetRect(-1.0f, 0.0f, 2.0f, 1.0f);
    demoBackdropLabel.SetBackgroundColor(Color::FromUInt32(0xff000000));
    demoBackdropLabel.SetText("");
    demoBackdropLabel.SetFont(&DefaultFont, 0.19999999f);
    demoPanel.AddChild(&demoBackdropLabel);

    demoIconLabel.SetRect(-0.6f, 0.15f, 1.2f, 0.2f);
    demoIconLabel.SetBackgroundColor(Color::FromUInt32(0xff808080));
    demoIconLabel.SetFont(&DefaultFont, 0.32f);
    demoIconLabel.SetText("Tavrin Icon");
    demoIconLabel.SetCentered(true, true);
    if (Ptr<Texture> logo = LoadPngResource(":/TavrinAssets/TavrinVR_logo_White.png"))
        demoIconLabel.SetImage(pRender, logo);
    demoBackdropLabel.AddChild(&demoIconLabel);

    demoStartPanel.SetRect(-1.0f, 0.5f, 2.0f, 1.0f);
    demoStartButton.SetRect(-0.25f, 0.5f, 0.5f, 0.25f);
    demoStartButton.SetText("Start");
    demoStartButton.SetTextColor(Color::FromUInt32(0xff723e22));
    demoStartButton.SetHoverColors(Color::FromUInt32(0), Color::FromUInt32(0xffe47c44));
    demoStartButton.SetFont(&DefaultFont, 0.14f);
    demoStartButton.SetCentered(true, true);
    demoStartButton.AddListener(this);
    demoStartPanel.AddChild(&demoStartButton);
    demoBackdropLabel.AddChild(&demoStartPanel);

    demoOptionsPanel.SetRect(-1.0f, 0.5f, 2.0f, 1.2f);
    // Hidden until the demo starts; Start and the options occupy overlapping space below the logo.
    demoOptionsPanel.SetVisible(false);
    StyleOption(demoPositionLabel, "Position:", -0.8f, 0.45f, 0.5f, 0.15f);
    StyleOption(demoSitButton, "Sit", 0.25f, 0.45f, 0.2f, 0.15f);
    StyleOption(demoStandButton, "Stand", 0.5f, 0.45f, 0.3f, 0.15f);
    StyleOption(demoBoundsLabel, "Camera Bounds:", -0.8f, 0.625f, 0.5f, 0.15f);
    StyleOption(demoBoundsOnButton, "On", 0.25f, 0.625f, 0.2f, 0.15f);
    StyleOption(demoBoundsOffButton, "Off", 0.5f, 0.625f, 0.2f, 0.15f);
    StyleOption(demoRecenterButton, "Recenter", -0.2f, 0.8f, 0.8f, 0.3f);
    // Sit and Off are underlined as the initial choices.
    demoSitButton.SetUnderline(true);
    demoBoundsOffButton.SetUnderline(true);
    demoOptionsPanel.AddChild(&demoPositionLabel);
    // Only these five buttons get hover colours and this view as listener; the two option labels
    // stay passive.
    for (Button* button : {&demoSitButton, &demoStandButton, &demoBoundsOnButton, &demoBoundsOffButton,
                           &demoRecenterButton})
    {
        button->SetHoverColors(Color::FromUInt32(0), Color::FromUInt32(0xffe47c44));
        button->AddListener(this);
    }
    demoOptionsPanel.AddChild(&demoSitButton);
    demoOptionsPanel.AddChild(&demoStandButton);
    demoOptionsPanel.AddChild(&demoBoundsLabel);
    demoOptionsPanel.AddChild(&demoBoundsOnButton);
    demoOptionsPanel.AddChild(&demoBoundsOffButton);
    demoOptionsPanel.AddChild(&demoRecenterButton);
    demoBackdropLabel.AddChild(&demoOptionsPanel);

    // The frame of the virtual screen, drawn over the panel.
    screenOverlayLabel.SetRect(-1.0f, 0.0f, 2.0f, 1.0f);
    screenOverlayLabel.SetBackgroundColor(Color::FromUInt32(0xff000000));
    screenOverlayLabel.SetCentered(true, true);
    if (Ptr<Texture> overlay = LoadPngResource(":/TavrinAssets/ConfigScene_ScreenOverlay.png"))
        screenOverlayLabel.SetImage(pRender, overlay);
    // Four strips 0.05 thick around the overlay's -1..1 by 0..1 rect; the top and bottom strips
    // are 2.1 long, so they also cover the corners.
    const float borders[4][4] = {
        {-1.05f, -0.05f, 2.1f, 0.05f}, {-1.05f, 1.0f, 2.1f, 0.05f}, {-1.05f, 0.0f, 0.05f, 1.0f}, {1.0f, 0.0f, 0.05f, 1.0f}};
    for (int i = 0; i < 4; ++i)
    {
        Label& border = screenBorderLabels[i];
        border.SetRect(borders[i][0], borders[i][1], borders[i][2], borders[i][3]);
        border.SetBackgroundColor(Color::FromUInt32(0xff101010));
        border.SetText("");
        border.SetFont(&DefaultFont, 0.01f);
        screenOverlayLabel.AddChild(&border);
    }

    // The heads-up fill uses the same shader pair as the grid fill with its own image; a missing
    // image leaves it untextured.
    pHeadsUpFill = MakeFill(1, 2, LoadPngResource(":/TavrinAssets/HeadsUp.png"));
}

// Nothing is added without an HMD descriptor. The half-extent at depth d is d times the sine of
// half the tracker FOV; with HFov 1.0 rad and a far plane at 2.5, the far half-width is about 1.2.
void HMDView::BuildCameraBoundsModel()
{
    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    if (!hmd)
        return;
    const float sh = std::sin(hmd->TrackerHFov * 0.5f);
    const float sv = std::sin(hmd->TrackerVFov * 0.5f);
    const float n = hmd->TrackerNearZ;
    const float f = hmd->TrackerFarZ;
    const Color edge(255, 150, 0, 255);

    // Drawn with the device's vertex-colour fill: no fill of its own.
    Ptr<Model> bounds = *new Model(Prim_Lines);
    // Vertex indices are UInt16, which bounds how many vertices this model can address.
    const UInt16 apex = bounds->AddVertex(Vertex(0.0f, 0.0f, -0.0f, edge));
    UInt16 farCorner[4], nearCorner[4];
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        farCorner[i] = bounds->AddVertex(Vertex(corners[i][0] * f * sh, corners[i][1] * f * sv, f, edge));
        nearCorner[i] = bounds->AddVertex(Vertex(corners[i][0] * n * sh, corners[i][1] * n * sv, n, edge));
    }
    // Lines from the apex to each far corner, then the far and near rectangles, each closing
    // through (i + 1) % 4: twelve edges in all.
    for (int i = 0; i < 4; ++i)
        bounds->AddLine(apex, farCorner[i]);
    for (int i = 0; i < 4; ++i)
        bounds->AddLine(farCorner[i], farCorner[(i + 1) % 4]);
    for (int i = 0; i < 4; ++i)
        bounds->AddLine(nearCorner[i], nearCorner[(i + 1) % 4]);
    // A thirteenth line on the axis from the near plane back to the apex, green at the near end
    // and orange at the apex.
    const UInt16 axisStart = bounds->AddVertex(Vertex(0.0f, 0.0f, n, Color(0, 255, 0, 255)));
    const UInt16 axisEnd = bounds->AddVertex(Vertex(0.0f, 0.0f, -0.0f, Color(255, 100, 0, 255)));
    bounds->AddLine(axisStart, axisEnd);
    cameraBoundsScene.World.Add(bounds);
}
