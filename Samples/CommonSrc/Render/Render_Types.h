#pragma once
// Enumerations and small records shared by the render device, its
// resources and the scene graph. The numeric values are fixed: they cross
// into the device implementations and the shader tables.

namespace TAV { namespace Render {

enum PrimitiveType {
    Prim_Triangles = 0,
    Prim_Lines = 1,
    Prim_TriangleStrip = 2,
};

// Which vertex layout a vertex buffer holds.
enum MeshType {
    Mesh_Scene = 0,      // Vertex, 44 bytes
    Mesh_Distortion = 1, // DistortionVertex, 36 bytes
    Mesh_Quad = 2,       // QuadVertex, 20 bytes
};

// One shader per stage in a shader set.
enum ShaderStage {
    Shader_Vertex = 0,
    Shader_Geometry = 1, // no GL shader type
    Shader_Fragment = 2,
    Shader_Compute = 3,  // textures only
    Shader_Count = 4,
};

// Usage word of Buffer::Data.
enum BufferUsage {
    Buffer_Vertex = 1,
    Buffer_Index = 2,
    Buffer_Uniform = 4,
    Buffer_TypeMask = 0xff,
    Buffer_Static = 0x100, // contents do not change after the upload
};

// Format word of RenderDevice::CreateTexture.
enum TextureFormat {
    Texture_SamplesMask = 0xff, // 0 or 1: single-sampled
    Texture_RGBA = 0x100,
    Texture_R = 0x200,
    Texture_DXT1 = 0x1100,
    Texture_DXT3 = 0x1200,
    Texture_DXT5 = 0x1300,
    Texture_Depth = 0x8000,
    Texture_TypeMask = 0xff00,
    Texture_Compressed = 0x1000,   // the data is a compressed mip chain
    Texture_RenderTarget = 0x10000,
    Texture_GenMipmaps = 0x40000,  // box-filtered chain from level 0
    Texture_SRGB = 0x80000,
};

// Argument of Texture::SetSampleMode: filter in bits 0-1, address mode in bits 2-3.
enum SampleMode {
    Sample_Linear = 0, // with mipmaps
    Sample_Nearest = 1,
    Sample_Anisotropic = 2,
    Sample_FilterMask = 3,
    Sample_Repeat = 0,
    Sample_Clamp = 4,
    Sample_ClampBorder = 8,
    Sample_AddressMask = 12,
};

// Post-process shader pairs a device can build; None means none is built.
enum PostProcessShader {
    PostProcessShader_TexturedQuad = 0,
    PostProcessShader_Distortion = 1,
    PostProcessShader_DistortionTimewarp = 2,
    PostProcessShader_DistortionTimewarpB = 3,
    PostProcessShader_DistortionTwoPass = 4,
    PostProcessShader_Compute = 5,
    PostProcessShader_Count = 6,
    PostProcessShader_None = 6,
};

enum NodeType {
    Node_Plain = 0,
    Node_Container = 1,
    Node_Model = 2,
};

struct Viewport {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    Viewport() = default;
    Viewport(int x_, int y_, int w_, int h_) : x(x_), y(y_), w(w_), h(h_) {}
    bool operator==(const Viewport& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    bool operator!=(const Viewport& o) const { return !(*this == o); }
};

}} // namespace TAV::Render
