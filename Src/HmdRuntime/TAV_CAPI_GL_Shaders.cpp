/*
 * Holds the GLSL sources of the distortion program and the two solid-colour quad programs, each
 * written once against macros that one of two version prologues defines. BuildShaders picks a
 * prologue from the current loader context's GLVersion. It joins prologue and body into allocator
 * memory with MakeShaderSource, compiles each stage and attaches the stages to ShaderSet objects.
 * The vertex stage goes in first, and attaching the fragment stage triggers the link. Each
 * UniformDesc table gives a uniform's name, a 0, a byte offset and a byte size, and ShaderBase
 * sizes its uniform block from the table's last entry.
 */
#include "HmdRuntime/TAV_CAPI_GL_Shaders.h"

#include "Foundation/TAV_Allocator.h"

#include <cstring>

namespace TAV { namespace CAPI { namespace GL {

// Under GLSL 1.50, _TEXELFETCHDECL is defined but empty. The fragment shader's #ifdef therefore
// holds and the built-in texelFetch is used, so the overdrive branch is always compiled here.
const char GLSL150Prologue[] =
    "#version 150\n"
    "#define _FRAGCOLOR_DECLARATION out vec4 FragColor;\n"
    "#define _MRTFRAGCOLOR0_DECLARATION out vec4 FragData0;\n"
    "#define _MRTFRAGCOLOR1_DECLARATION out vec4 FragData1;\n"
    "#define _GLFRAGCOORD_DECLARATION in vec4 gl_FragCoord;\n"
    "#define _VS_IN in\n"
    "#define _VS_OUT out\n"
    "#define _FS_IN in\n"
    "#define _TEXTURELOD textureLod\n"
    "#define _TEXTURE texture\n"
    "#define _FRAGCOLOR FragColor\n"
    "#define _MRTFRAGCOLOR0 FragData0\n"
    "#define _MRTFRAGCOLOR1 FragData1\n"
    "#define _TEXELFETCHDECL\n";

// texelFetch exists in GLSL 1.10 only through GL_EXT_gpu_shader4: without
// it _TEXELFETCHDECL stays undefined and the overdrive branch is left out.
const char GLSL110Prologue[] =
    "#version 110\n"
    "#extension GL_ARB_shader_texture_lod : enable\n"
    "#extension GL_ARB_draw_buffers : enable\n"
    "#extension GL_EXT_gpu_shader4 : enable\n"
    "#define _FRAGCOLOR_DECLARATION\n"
    "#define _MRTFRAGCOLOR0_DECLARATION\n"
    "#define _MRTFRAGCOLOR1_DECLARATION\n"
    "#define _GLFRAGCOORD_DECLARATION\n"
    "#define _VS_IN attribute\n"
    "#define _VS_OUT varying\n"
    "#define _FS_IN varying\n"
    "#define _TEXTURELOD texture2DLod\n"
    "#define _TEXTURE texture2D\n"
    "#define _FRAGCOLOR gl_FragColor\n"
    "#define _MRTFRAGCOLOR0 gl_FragData[0]\n"
    "#define _MRTFRAGCOLOR1 gl_FragData[1]\n"
    "#if defined(GL_EXT_gpu_shader4)\n"
    "#define _TEXELFETCHDECL vec4 texelFetch(sampler2D tex, ivec2 coord, int lod) { "
    "ivec2 size = textureSize2D(tex, lod); "
    "return texture2D(tex, vec2(float((coord.x * 2) + 1) / float(size.x * 2), "
    "float((coord.y * 2) + 1) / float(size.y * 2))); }\n"
    "#endif\n";

// Passes the clip-space position through at depth 0.5 and maps each of the three per-channel
// coordinates through the same scale and offset. For example, scale (0.5, 0.5) with offset (0.5,
// 0.5) takes -1 to 0 and 1 to 1. The vertex colour is passed on for the fragment shader's
// per-channel multiply.
const char DistortionVertexShaderSrc[] = R"(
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
    oTexCoord1 = TexCoord1 * EyeToSourceUVScale + EyeToSourceUVOffset;
    oTexCoord2 = TexCoord2 * EyeToSourceUVScale + EyeToSourceUVOffset;
    oColor = Color;
}
)";

// Color.a is the mix weight between the start and end rotations, so 0 uses only EyeRotationStart
// and 1 uses only EyeRotationEnd. Directions are multiplied with w = 0, so only the upper 3x3 of
// each matrix matters. The output colour repeats Color.r in all four channels, so every channel
// gets the same multiplier.
const char TimewarpVertexShaderSrc[] = R"(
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

// Rotates a tan-angle direction by the start and end poses, takes the
// vertex's point in the scan-out between them and flattens it again.
vec2 TimewarpedSourceUV(vec2 tanEyeAngle)
{
    vec3 dir = vec3(tanEyeAngle.x, tanEyeAngle.y, 1.0);
    vec3 s = (EyeRotationStart * vec4(dir, 0.0)).xyz;
    vec3 e = (EyeRotationEnd * vec4(dir, 0.0)).xyz;
    vec3 t = mix(s, e, Color.a);
    vec2 flattened = vec2(t.x / t.z, t.y / t.z);
    return flattened * EyeToSourceUVScale + EyeToSourceUVOffset;
}

void main()
{
    gl_Position = vec4(Position.x, Position.y, 0.0, 1.0);
    oTexCoord0 = TimewarpedSourceUV(TexCoord0);
    oTexCoord1 = TimewarpedSourceUV(TexCoord1);
    oTexCoord2 = TimewarpedSourceUV(TexCoord2);
    oColor = vec4(Color.r, Color.r, Color.r, Color.r);
}
)";

// Reads red, green and blue at three separate coordinates at LOD 0 and writes the same colour to
// both outputs. When the overdrive scale x is positive, output 1 is recomputed from the previous
// frame's texel in Texture1 at this pixel. Channels that brighten use scale x and the others use
// scale y. For example, old 0.2, new 0.5 and scale 0.1 give 0.5 + 0.3 * 0.1 = 0.53, clamped to [0,
// 1]. A positive z does this on the pow(1/2.2) curve and converts back with pow 2.2.
const char DistortionFragmentShaderSrc[] = R"(
_TEXELFETCHDECL

uniform sampler2D Texture0;
uniform sampler2D Texture1;
uniform vec3 OverdriveScales_IsSrgb;

_FS_IN vec4 oColor;
_FS_IN vec2 oTexCoord0;
_FS_IN vec2 oTexCoord1;
_FS_IN vec2 oTexCoord2;

_MRTFRAGCOLOR0_DECLARATION
_MRTFRAGCOLOR1_DECLARATION
_GLFRAGCOORD_DECLARATION

void main()
{
    float r = _TEXTURELOD(Texture0, oTexCoord0, 0.0).r;
    float g = _TEXTURELOD(Texture0, oTexCoord1, 0.0).g;
    float b = _TEXTURELOD(Texture0, oTexCoord2, 0.0).b;
    vec3 newColor = vec3(r * oColor.r, g * oColor.g, b * oColor.b);
    vec4 undriven = vec4(newColor, 1.0);
    _MRTFRAGCOLOR0 = undriven;
    _MRTFRAGCOLOR1 = undriven;

#ifdef _TEXELFETCHDECL
    if (OverdriveScales_IsSrgb.x > 0.0)
    {
        vec3 oldColor = texelFetch(Texture1, ivec2(gl_FragCoord.xy), 0).rgb;
        vec3 scales;
        scales.x = newColor.x > oldColor.x ? OverdriveScales_IsSrgb.x : OverdriveScales_IsSrgb.y;
        scales.y = newColor.y > oldColor.y ? OverdriveScales_IsSrgb.x : OverdriveScales_IsSrgb.y;
        scales.z = newColor.z > oldColor.z ? OverdriveScales_IsSrgb.x : OverdriveScales_IsSrgb.y;
        if (OverdriveScales_IsSrgb.z > 0.0)
        {
            oldColor = pow(oldColor, vec3(1.0 / 2.2));
            newColor = pow(newColor, vec3(1.0 / 2.2));
            vec3 driven = clamp(newColor + (newColor - oldColor) * scales, 0.0, 1.0);
            _MRTFRAGCOLOR1 = vec4(pow(driven, vec3(2.2)), 1.0);
        }
        else
        {
            vec3 driven = clamp(newColor + (newColor - oldColor) * scales, 0.0, 1.0);
            _MRTFRAGCOLOR1 = vec4(driven, 1.0);
        }
    }
#endif
}
)";

// Only xy of the three-component position is used: it is scaled, then offset, at a fixed depth of
// 0.5.
const char QuadVertexShaderSrc[] = R"(
uniform vec2 PositionOffset;
uniform vec2 Scale;

_VS_IN vec3 Position;

void main()
{
    gl_Position = vec4(Position.xy * Scale + PositionOffset, 0.5, 1.0);
}
)";

const char ColorFragmentShaderSrc[] = R"(
uniform vec4 Color;

_FRAGCOLOR_DECLARATION

void main()
{
    _FRAGCOLOR = Color;
}
)";

// Raises only rgb to the power 2.2; alpha passes unchanged. For example, 0.5 becomes about 0.22.
const char GammaColorFragmentShaderSrc[] = R"(
uniform vec4 Color;

_FRAGCOLOR_DECLARATION

void main()
{
    _FRAGCOLOR = vec4(pow(Color.rgb, vec3(2.2)), Color.a);
}
)";

namespace {

// Offsets pack the entries back to back: two vec2 of 8 bytes each sit at 0 and 8, giving a 16-byte
// block.
const UniformDesc DistortionVertexShaderRefl[] = {
    {"EyeToSourceUVScale", 0, 0, 8},
    {"EyeToSourceUVOffset", 0, 8, 8},
};

// A mat4 takes 64 bytes, so the start matrix sits at 16, the end matrix at 16 + 64 = 80, and the
// block is 144 bytes.
const UniformDesc TimewarpVertexShaderRefl[] = {
    {"EyeToSourceUVScale", 0, 0, 8},
    {"EyeToSourceUVOffset", 0, 8, 8},
    {"EyeRotationStart", 0, 16, 64},
    {"EyeRotationEnd", 0, 80, 64},
};

} // namespace

const UniformDesc QuadVertexShaderRefl[2] = {
    {"PositionOffset", 0, 0, 8},
    {"Scale", 0, 8, 8},
};

const UniformDesc ColorFragmentShaderRefl[1] = {
    {"Color", 0, 0, 16},
};

// Indexed by distortionCaps & 3. A null entry makes BuildShaders skip building a distortion vertex
// stage and keep the set the caller already holds.
const ShaderInfo DistortionVertexShaders[4] = {
    {DistortionVertexShaderSrc, sizeof(DistortionVertexShaderSrc) - 1, DistortionVertexShaderRefl,
     sizeof(DistortionVertexShaderRefl) / sizeof(DistortionVertexShaderRefl[0])},
    {nullptr, 0, nullptr, 0},
    {TimewarpVertexShaderSrc, sizeof(TimewarpVertexShaderSrc) - 1, TimewarpVertexShaderRefl,
     sizeof(TimewarpVertexShaderRefl) / sizeof(TimewarpVertexShaderRefl[0])},
    {nullptr, 0, nullptr, 0},
};

const char* ShaderPrologue(int glVersion)
{
    // For example, 300 selects the 1.10 prologue and 302 selects the 1.50 one.
    return glVersion >= 302 ? GLSL150Prologue : GLSL110Prologue;
}

char* MakeShaderSource(const char* prologue, const char* body)
{
    Allocator* allocator = Allocator::GetInstance();
    // Returns null when there is no allocator or either string is missing.
    if (!allocator || !prologue || !body)
        return nullptr;
    size_t a = std::strlen(prologue), b = std::strlen(body);
    // One extra byte for the terminator; the second copy takes b + 1 bytes so the body's
    // terminator ends the joined string.
    char* source = static_cast<char*>(allocator->Alloc(a + b + 1));
    if (!source)
        return nullptr;
    std::memcpy(source, prologue, a);
    std::memcpy(source + a, body, b + 1);
    return source;
}

void FreeShaderSource(char* source)
{
    if (!source)
        return;
    // Frees through the same allocator that MakeShaderSource used.
    if (Allocator* allocator = Allocator::GetInstance())
        allocator->Free(source);
}

namespace {

// Compiles the joined source and frees it at once; glShaderSource keeps its own copy, so the text
// is no longer needed. The uniform table is installed whether or not the compile succeeded. If
// MakeShaderSource fails, Compile receives null and returns false.
template <class S>
Ptr<S> CompileShader(RenderParams* params, const char* prologue, const char* body, const UniformDesc* table,
                     int count)
{
    S* created = new S(params);
    if (!created)
        return nullptr;
    Ptr<S> shader = *created;
    char* source = MakeShaderSource(prologue, body);
    shader->Compile(source);
    FreeShaderSource(source);
    shader->SetUniformTable(table, count);
    return shader;
}

Ptr<ShaderSet> NewShaderSet()
{
    ShaderSet* created = new ShaderSet;
    if (!created)
        return nullptr;
    return Ptr<ShaderSet>(*created);
}

// A quad program: vertex shader, then the colour fragment shader (which links).
Ptr<ShaderSet> BuildQuadSet(RenderParams* params, const char* prologue, const char* fragmentBody)
{
    Ptr<ShaderSet> set = NewShaderSet();
    if (!set)
        return set;
    // Both quad programs use the same vertex body and table; the fragment side gets the single
    // 16-byte Color entry.
    Ptr<VertexShader> vs = CompileShader<VertexShader>(params, prologue, QuadVertexShaderSrc, QuadVertexShaderRefl, 2);
    Ptr<FragmentShader> fs =
        CompileShader<FragmentShader>(params, prologue, fragmentBody, ColorFragmentShaderRefl, 1);
    // Vertex first, then fragment. SetShader links as soon as both stages are present, so the
    // second call performs the link.
    if (vs)
        set->SetShader(vs);
    if (fs)
        set->SetShader(fs);
    return set;
}

} // namespace

void BuildShaders(RenderParams* params, unsigned distortionCaps, Ptr<ShaderSet>& distortionShaders,
                  Ptr<ShaderSet>& quadShaders, Ptr<ShaderSet>& quadGammaShaders)
{
    // Needs a current GLLoaderContext, because GetCurrent's result is dereferenced.
    GLLoaderContext& gl = *GLLoaderContext::GetCurrent();
    const char* prologue = ShaderPrologue(gl.GLVersion);
    // For example, caps 6 gives 6 & 3 = 2 and selects the timewarp shader, while caps 1 selects an
    // empty entry.
    const ShaderInfo& info = DistortionVertexShaders[distortionCaps & 3];

    if (info.ShaderData)
    {
        Ptr<VertexShader> vs = CompileShader<VertexShader>(params, prologue, info.ShaderData, info.ReflectionData,
                                                           int(info.ReflectionSize));
        Ptr<ShaderSet> set = NewShaderSet();
        // The new set replaces the held one even when the vertex compile produced nothing.
        if (set && vs)
            set->SetShader(vs);
        distortionShaders = set;
    }

    // The locations are bound before the fragment stage is attached. Attaching it triggers the
    // link, and bound frag-data locations only take effect at link time.
    if (distortionShaders)
    {
        // Both outputs keep their places: the overdrive history is output 1.
        if (gl.GLVersion >= 302 && gl.glBindFragDataLocation)
        {
            gl.glBindFragDataLocation(distortionShaders->Program, 0, "FragData0");
            gl.glBindFragDataLocation(distortionShaders->Program, 1, "FragData1");
        }
        Ptr<FragmentShader> fs =
            CompileShader<FragmentShader>(params, prologue, DistortionFragmentShaderSrc, nullptr, 0);
        if (fs)
            distortionShaders->SetShader(fs);
    }

    // Both quad sets are rebuilt on every call and replace those held.
    quadShaders = BuildQuadSet(params, prologue, ColorFragmentShaderSrc);
    quadGammaShaders = BuildQuadSet(params, prologue, GammaColorFragmentShaderSrc);
}

}}} // namespace TAV::CAPI::GL
