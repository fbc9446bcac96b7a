#pragma once
// The GLSL programs of the distortion pass: the distortion program (per
// channel lens resampling, optional timewarp, vignette, overdrive) and the
// two solid-colour quad programs of the latency-test patches. Each source is
// a version prologue (GLSL 1.50 or 1.10) followed by a body written once
// against the prologue's macros.

#include "HmdRuntime/TAV_CAPI_GL_Util.h"

#include <stddef.h>

namespace TAV { namespace CAPI { namespace GL {

// A shader body with the table of its uniforms.
struct ShaderInfo
{
    const char*        ShaderData;
    size_t             ShaderSize;
    const UniformDesc* ReflectionData;
    size_t             ReflectionSize;
};

extern const char GLSL150Prologue[];
extern const char GLSL110Prologue[];

// Indexed by the distortion capabilities & 3; entries 1 and 3 have no body.
extern const ShaderInfo DistortionVertexShaders[4];

extern const char DistortionFragmentShaderSrc[];
extern const char QuadVertexShaderSrc[];
extern const char ColorFragmentShaderSrc[];
extern const char GammaColorFragmentShaderSrc[];

extern const UniformDesc QuadVertexShaderRefl[2];
extern const UniformDesc ColorFragmentShaderRefl[1];

// The prologue for a loader GLVersion: 302 and above take GLSL 1.50.
const char* ShaderPrologue(int glVersion);

// Prologue and body in one string from the SDK allocator, or null; free
// with FreeShaderSource.
char* MakeShaderSource(const char* prologue, const char* body);
void  FreeShaderSource(char* source);

// Builds the three programs for the current GL context and the given
// distortion capabilities; each new set replaces the one held. Compile and
// link results are not reported (a broken program draws nothing useful).
void BuildShaders(RenderParams* params, unsigned distortionCaps, Ptr<ShaderSet>& distortionShaders,
                  Ptr<ShaderSet>& quadShaders, Ptr<ShaderSet>& quadGammaShaders);

}}} // namespace TAV::CAPI::GL
