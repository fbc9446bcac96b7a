// The built-in GLSL sources, written once for both dialects: the prologue
// defines the macros that differ between GLSL 1.50 and 1.10.

#include "Render/Render_GL_Device.h"

namespace TAV { namespace Render { namespace GL {

// GLSL 1.50 dialect: stage inputs and outputs use in and out, the fragment result is a declared
// out variable named FragColor, and lookups use the overloaded texture and textureLod.
const char* const ShaderPrologue150 =
    "#version 150\n"
    "#define _FRAGCOLOR_DECLARATION out vec4 FragColor;\n"
    "#define _VS_IN in\n"
    "#define _VS_OUT out\n"
    "#define _FS_IN in\n"
    "#define _TEXTURELOD textureLod\n"
    "#define _TEXTURE texture\n"
    "#define _FRAGCOLOR FragColor\n";

// GLSL 1.10 dialect: it uses attribute and varying and the built-in gl_FragColor, so the
// declaration macro expands to nothing. The LOD extension is enabled rather than required, so a
// body that never uses _TEXTURELOD still compiles where the extension is absent.
const char* const ShaderPrologue110 =
    "#version 110\n"
    "#extension GL_ARB_shader_texture_lod : enable\n"
    "#define _FRAGCOLOR_DECLARATION\n"
    "#define _VS_IN attribute\n"
    "#define _VS_OUT varying\n"
    "#define _FS_IN varying\n"
    "#define _TEXTURELOD texture2DLod\n"
    "#define _TEXTURE texture2D\n"
    "#define _FRAGCOLOR gl_FragColor\n";

namespace {

// Transforms by View alone with no projection, so View must hold the whole transform. The normal
// uses w = 0, so translation in View does not move it.
const char* const ViewOnlyVertexShader = R"(
uniform mat4 View;
_VS_IN vec4 Position;
_VS_IN vec4 Color;
_VS_IN vec2 TexCoord;
_VS_IN vec3 Normal;
_VS_OUT vec4 oColor;
_VS_OUT vec2 oTexCoord;
_VS_OUT vec3 oNormal;
void main()
{
    gl_Position = View * Position;
    oTexCoord = TexCoord;
    oColor = Color;
    oNormal = (View * vec4(Normal, 0.0)).xyz;
}
)";

// Clip position is Proj * View * Position. oVPos keeps the view-space position that the lit
// shaders subtract from LightPos, so lights must be in view space. This is the only vertex source
// that writes oVPos.
const char* const SceneVertexShader = R"(
uniform mat4 Proj;
uniform mat4 View;
_VS_IN vec4 Position;
_VS_IN vec4 Color;
_VS_IN vec2 TexCoord;
_VS_IN vec2 TexCoord1;
_VS_IN vec3 Normal;
_VS_OUT vec4 oColor;
_VS_OUT vec2 oTexCoord;
_VS_OUT vec2 oTexCoord1;
_VS_OUT vec3 oNormal;
_VS_OUT vec3 oVPos;
void main()
{
    gl_Position = Proj * (View * Position);
    oNormal = (View * vec4(Normal, 0.0)).xyz;
    oVPos = (View * Position).xyz;
    oTexCoord = TexCoord;
    oTexCoord1 = TexCoord1;
    oColor = Color;
}
)";

// Texm transforms the coordinate as the point (u, v, 0, 1), so its translation applies. With x
// scaled by 0.5 and offset by 0.5, u = 0 maps to 0.5 and u = 1 maps to 1.0.
const char* const TexturedQuadVertexShader = R"(
uniform mat4 View;
uniform mat4 Texm;
_VS_IN vec4 Position;
_VS_IN vec2 TexCoord;
_VS_OUT vec2 oTexCoord;
void main()
{
    gl_Position = View * Position;
    oTexCoord = (Texm * vec4(TexCoord, 0.0, 1.0)).xy;
}
)";

// Position is already in clip space, with z fixed at 0.5. Each channel's coordinate is scaled,
// offset, then flipped as 1 - y: with scale and offset both 0.5, an input y of 0.6 becomes 0.8 and
// then 0.2.
const char* const DistortionVertexShader = R"(
uniform vec2 EyeToSourceUVScale;
uniform vec2 EyeToSourceUVOffset;
_VS_IN vec2 Position;
_VS_IN vec4 Color;
_VS_IN vec2 TexCoord0;
_VS_IN vec2 TexCoord1;
_VS_IN vec2 TexCoord2;
_VS_OUT vec4 oColor;
_VS_OUT vec2 oTexCoord0;
_VS_OUT vec2 oTexCoord1;
_VS_OUT vec2 oTexCoord2;
void main()
{
    gl_Position = vec4(Position.x, Position.y, 0.5, 1.0);
    oTexCoord0 = TexCoord0 * EyeToSourceUVScale + EyeToSourceUVOffset;
    oTexCoord0.y = 1.0 - oTexCoord0.y;
    oTexCoord1 = TexCoord1 * EyeToSourceUVScale + EyeToSourceUVOffset;
    oTexCoord1.y = 1.0 - oTexCoord1.y;
    oTexCoord2 = TexCoord2 * EyeToSourceUVScale + EyeToSourceUVOffset;
    oTexCoord2.y = 1.0 - oTexCoord2.y;
    oColor = Color;
}
)";

// Color is data here. Color.a blends from EyeRotationStart (0) to EyeRotationEnd (1), and only the
// upper-left 3x3 of the blend is used. Color.r is copied to all four output channels. SourceCoord
// rotates (x, y, 1) and divides by z: a rotated (0.2, 0.1, 2.0) becomes (0.1, 0.05) before the UV
// scale, offset and flip.
const char* const TimewarpVertexShader = R"(
uniform vec2 EyeToSourceUVScale;
uniform vec2 EyeToSourceUVOffset;
uniform mat4 EyeRotationStart;
uniform mat4 EyeRotationEnd;
_VS_IN vec2 Position;
_VS_IN vec4 Color;
_VS_IN vec2 TexCoord0;
_VS_IN vec2 TexCoord1;
_VS_IN vec2 TexCoord2;
_VS_OUT vec4 oColor;
_VS_OUT vec2 oTexCoord0;
_VS_OUT vec2 oTexCoord1;
_VS_OUT vec2 oTexCoord2;
vec2 SourceCoord(mat3 eyeRotation, vec2 tc)
{
    vec3 t = eyeRotation * vec3(tc.x, tc.y, 1.0);
    vec2 flattened = vec2(t.x / t.z, t.y / t.z);
    vec2 source = flattened * EyeToSourceUVScale + EyeToSourceUVOffset;
    source.y = 1.0 - source.y;
    return source;
}
void main()
{
    gl_Position = vec4(Position.x, Position.y, 0.0, 1.0);
    mat3 eyeRotation = mat3(mix(EyeRotationStart[0], EyeRotationEnd[0], Color.a).xyz,
                            mix(EyeRotationStart[1], EyeRotationEnd[1], Color.a).xyz,
                            mix(EyeRotationStart[2], EyeRotationEnd[2], Color.a).xyz);
    oTexCoord0 = SourceCoord(eyeRotation, TexCoord0);
    oTexCoord1 = SourceCoord(eyeRotation, TexCoord1);
    oTexCoord2 = SourceCoord(eyeRotation, TexCoord2);
    oColor = vec4(Color.r, Color.r, Color.r, Color.r);
}
)";

// Outputs a flat color from the Color uniform and reads no vertex outputs.
const char* const SolidFragmentShader = R"(
uniform vec4 Color;
_FRAGCOLOR_DECLARATION
void main()
{
    _FRAGCOLOR = Color;
}
)";

// Outputs the interpolated vertex color, unlit and untextured.
const char* const VertexColorFragmentShader = R"(
_FS_IN vec4 oColor;
_FRAGCOLOR_DECLARATION
void main()
{
    _FRAGCOLOR = oColor;
}
)";

// Discards fragments whose modulated alpha is under 0.4, so they write no depth. An oColor alpha
// of 0.5 times a texel alpha of 0.7 gives 0.35, which is dropped.
const char* const TextureFragmentShader = R"(
uniform sampler2D Texture0;
_FS_IN vec4 oColor;
_FS_IN vec2 oTexCoord;
_FRAGCOLOR_DECLARATION
void main()
{
    _FRAGCOLOR = oColor * _TEXTURE(Texture0, oTexCoord);
    if (_FRAGCOLOR.a < 0.4)
        discard;
}
)";

// The texture's red channel serves only as alpha, as from a Texture_R texture; the color comes
// wholly from oColor.
const char* const AlphaTextureFragmentShader = R"(
uniform sampler2D Texture0;
_FS_IN vec4 oColor;
_FS_IN vec2 oTexCoord;
_FRAGCOLOR_DECLARATION
void main()
{
    _FRAGCOLOR = oColor * vec4(1.0, 1.0, 1.0, _TEXTURE(Texture0, oTexCoord).r);
}
)";

// The rgb is multiplied by alpha after modulation, so the output is premultiplied: (1, 0.5, 0,
// 0.5) becomes (0.5, 0.25, 0, 0.5).
const char* const PremultipliedTextureFragmentShader = R"(
uniform sampler2D Texture0;
_FS_IN vec4 oColor;
_FS_IN vec2 oTexCoord;
_FRAGCOLOR_DECLARATION
void main()
{
    vec4 c = oColor * _TEXTURE(Texture0, oTexCoord);
    c.rgb = c.rgb * c.a;
    _FRAGCOLOR = c;
}
)";

// Theta is the tangent of the eye angle. scale = 1 / (1 + rSq(y + rSq(z + rSq w))) from
// HmdWarpParam, so rSq 0.5 with y 0.2 and z = w = 0 gives about 0.909. Red and blue take extra
// ChromAbParam factors. Fade falls toward the NDC edge, and a point beyond the edge gets
// DistortionClearColor. A non-positive EdgeFadeScale clamps to 0, making fade exactly 0 and the
// pixel black.
const char* const DistortionFragmentShader = R"(
uniform sampler2D Texture;
uniform vec3 DistortionClearColor;
uniform float EdgeFadeScale;
uniform vec2 EyeToSourceUVScale;
uniform vec2 EyeToSourceUVOffset;
uniform vec2 EyeToSourceNDCScale;
uniform vec2 EyeToSourceNDCOffset;
uniform vec2 TanEyeAngleScale;
uniform vec2 TanEyeAngleOffset;
uniform vec4 HmdWarpParam;
uniform vec4 ChromAbParam;
_FS_IN vec4 oPosition;
_FS_IN vec2 oTexCoord;
_FRAGCOLOR_DECLARATION
vec2 SourceCoord(vec2 theta)
{
    vec2 source = theta * EyeToSourceUVScale + EyeToSourceUVOffset;
    source.y = 1.0 - source.y;
    return source;
}
void main()
{
    vec2 theta = oTexCoord * TanEyeAngleScale + TanEyeAngleOffset;
    float rSq = theta.x * theta.x + theta.y * theta.y;
    float scale = 1.0 / (1.0 + rSq * (HmdWarpParam.y + rSq * (HmdWarpParam.z + rSq * HmdWarpParam.w)));
    vec2 tcRed = SourceCoord(theta * (scale * (ChromAbParam.x + rSq * ChromAbParam.y)));
    vec2 tcGreen = SourceCoord(theta * scale);
    vec2 tcBlue = SourceCoord(theta * (scale * (ChromAbParam.z + rSq * ChromAbParam.w)));
    vec2 ndc = (theta * scale) * EyeToSourceNDCScale + EyeToSourceNDCOffset;
    float fade = clamp(EdgeFadeScale, 0.0, 1e5) * (1.0 - max(abs(ndc.x), abs(ndc.y)));
    if (fade < 0.0)
    {
        _FRAGCOLOR = vec4(DistortionClearColor, 1.0);
    }
    else
    {
        fade = clamp(fade, 0.0, 1.0);
        _FRAGCOLOR = vec4(_TEXTURE(Texture, tcRed).r * fade, _TEXTURE(Texture, tcGreen).g * fade,
                          _TEXTURE(Texture, tcBlue).b * fade, 1.0);
    }
}
)";

// Lighting: view-space lights, 1 / distance attenuation, each light's
// contribution clamped on its own.
#define TAV_LIGHTING_FRAGMENT_HEADER \
    "uniform vec3 Ambient;\n" \
    "uniform vec4 LightPos[8];\n" \
    "uniform vec4 LightColor[8];\n" \
    "uniform float LightCount;\n" \
    "_FS_IN vec4 oColor;\n" \
    "_FS_IN vec2 oTexCoord;\n" \
    "_FS_IN vec3 oNormal;\n" \
    "_FS_IN vec3 oVPos;\n" \
    "_FRAGCOLOR_DECLARATION\n" \
    "vec4 DoLight()\n" \
    "{\n" \
    "    vec3 n = normalize(oNormal);\n" \
    "    vec3 light = Ambient;\n" \
    "    for (int i = 0; i < int(LightCount); i++)\n" \
    "    {\n" \
    "        vec3 d = LightPos[i].xyz - oVPos;\n" \
    "        float dist = length(d);\n" \
    "        vec3 l = normalize(d);\n" \
    "        light += clamp(LightColor[i].rgb * oColor.rgb * (dot(n, l) / dist), 0.0, 1.0);\n" \
    "    }\n" \
    "    return vec4(light, oColor.a);\n" \
    "}\n" \
    "\n"

// DoLight adds to Ambient, for each of the first int(LightCount) lights, LightColor * oColor *
// (N·L / distance), with each term clamped to 0..1. A light at distance 2 with N·L 1, unit color
// and oColor.r 0.8 adds 0.4 to red. A back-facing light adds nothing.
const char* const LitColorFragmentShader = TAV_LIGHTING_FRAGMENT_HEADER R"(
void main()
{
    _FRAGCOLOR = DoLight() * oColor;
}
)";

// Uses the same lighting as above, but the result is modulated by the texel instead of oColor. The
// sampler declaration is a literal joined in front of the shared header.
const char* const LitTextureFragmentShader = "uniform sampler2D Texture0;\n" TAV_LIGHTING_FRAGMENT_HEADER R"(
void main()
{
    _FRAGCOLOR = DoLight() * _TEXTURE(Texture0, oTexCoord);
}
)";

#undef TAV_LIGHTING_FRAGMENT_HEADER

const char* const LightmapFragmentShader = R"(
uniform sampler2D Texture0;
uniform sampler2D Texture1;
_FS_IN vec4 oColor;
_FS_IN vec2 oTexCoord;
_FS_IN vec2 oTexCoord1;
_FRAGCOLOR_DECLARATION
void main()
{
    vec4 c = _TEXTURE(Texture0, oTexCoord);
    vec4 l = _TEXTURE(Texture1, oTexCoord1);
    l.rgb = l.rgb * mix(1.9, 1.2, clamp(length(l.rgb), 0.0, 1.0));
    _FRAGCOLOR = c * l;
    if (_FRAGCOLOR.a <= 0.6)
        discard;
}
)";

// Each channel is fetched at its own coordinate, matching the three per-channel sets that the
// distortion and timewarp vertex shaders write, and weighted by the same channel of oColor.
const char* const ChannelFetchFragmentShader = R"(
uniform sampler2D Texture;
_FS_IN vec4 oColor;
_FS_IN vec2 oTexCoord0;
_FS_IN vec2 oTexCoord1;
_FS_IN vec2 oTexCoord2;
_FRAGCOLOR_DECLARATION
void main()
{
    _FRAGCOLOR = vec4(oColor.r * _TEXTURE(Texture, oTexCoord0).r, oColor.g * _TEXTURE(Texture, oTexCoord1).g,
                      oColor.b * _TEXTURE(Texture, oTexCoord2).b, 1.0);
}
)";

} // namespace

// Entries follow the vertex shader enumeration order, so reordering them changes which source an
// id gets. The last three ids share the timewarp source. Too few entries leave trailing nulls.
const char* const BuiltinVertexShaderSources[VShader_Count] = {
    ViewOnlyVertexShader,   SceneVertexShader,    TexturedQuadVertexShader, DistortionVertexShader,
    TimewarpVertexShader,   TimewarpVertexShader, TimewarpVertexShader,
};

// Entries follow the fragment shader enumeration order. The last four ids share the channel-fetch
// source.
const char* const BuiltinFragmentShaderSources[FShader_Count] = {
    SolidFragmentShader,
    VertexColorFragmentShader,
    TextureFragmentShader,
    AlphaTextureFragmentShader,
    PremultipliedTextureFragmentShader,
    DistortionFragmentShader,
    LitColorFragmentShader,
    LitTextureFragmentShader,
    LightmapFragmentShader,
    ChannelFetchFragmentShader,
    ChannelFetchFragmentShader,
    ChannelFetchFragmentShader,
    ChannelFetchFragmentShader,
};

}}} // namespace TAV::Render::GL
