#pragma once
// Vertex layouts as the GPU reads them; sizes and offsets are fixed.

#include "Foundation/TAV_Color.h"
#include "Foundation/TAV_Types.h"

#include <cstddef>

namespace TAV { namespace Render {

// Scene vertex (mesh type 0). Vertices made by the framework carry the
// normal (1, 0, 0) unless a real normal is given.
struct Vertex {
    float x = 0, y = 0, z = 0;
    Color C = Color(255, 255, 255, 255);
    float U = 0, V = 0;
    float U2 = 0, V2 = 0;
    float Nx = 1, Ny = 0, Nz = 0;

    Vertex() = default;
    Vertex(float x_, float y_, float z_, Color c = Color(255, 255, 255, 255), float u = 0, float v = 0,
           float nx = 1, float ny = 0, float nz = 0)
        : x(x_), y(y_), z(z_), C(c), U(u), V(v), U2(u), V2(v), Nx(nx), Ny(ny), Nz(nz) {}
};

static_assert(sizeof(Vertex) == 44, "scene vertex is 44 bytes");
static_assert(offsetof(Vertex, x) == 0, "position at 0");
static_assert(offsetof(Vertex, C) == 12, "colour at 12");
static_assert(offsetof(Vertex, U) == 16, "first texture coordinates at 16");
static_assert(offsetof(Vertex, U2) == 24, "second texture coordinates at 24");
static_assert(offsetof(Vertex, Nx) == 32, "normal at 32");

// Distortion mesh vertex (mesh type 1).
struct DistortionVertex {
    float x = 0, y = 0;
    float TexR[2] = {0, 0};
    float TexG[2] = {0, 0};
    float TexB[2] = {0, 0};
    Color C = Color(255, 255, 255, 255);
};

static_assert(sizeof(DistortionVertex) == 36, "distortion vertex is 36 bytes");
static_assert(offsetof(DistortionVertex, TexR) == 8, "first pair at 8");
static_assert(offsetof(DistortionVertex, TexG) == 16, "second pair at 16");
static_assert(offsetof(DistortionVertex, TexB) == 24, "third pair at 24");
static_assert(offsetof(DistortionVertex, C) == 32, "colour at 32");

// Textured quad vertex (mesh type 2); the last float is not bound.
struct QuadVertex {
    float x = 0, y = 0;
    float U = 0, V = 0;
    float Extra = 0;
};

static_assert(sizeof(QuadVertex) == 20, "quad vertex is 20 bytes");
static_assert(offsetof(QuadVertex, U) == 8, "texture coordinates at 8");
static_assert(offsetof(QuadVertex, Extra) == 16, "spare float at 16");

}} // namespace TAV::Render
