#pragma once
// A render device for the texture loader fuzz targets: it draws nothing,
// but its CreateTexture reads every byte a GL upload of the same call
// would read (the level chain, or level 0 and the generated levels), so an
// undersized buffer shows as a read past it.

#include "Foundation/TAV_Allocator.h"
#include "Render/Render_Device.h"
#include "Render/Render_TextureLevels.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TAVFuzz {

using namespace TAV;
using namespace TAV::Render;

inline void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The kernel's allocator, installed once for the process.
inline void InstallAllocator() {
    static bool installed = [] {
        Allocator::SetInstance(DefaultAllocator::InitInstance());
        return true;
    }();
    (void)installed;
}

// The input in a block of exactly its size, so a read past the end is caught.
class ExactCopy {
public:
    ExactCopy(const uint8_t* data, size_t size) : Bytes(static_cast<uint8_t*>(std::malloc(size ? size : 1))) {
        if (size)
            std::memcpy(Bytes, data, size);
    }
    ~ExactCopy() { std::free(Bytes); }
    ExactCopy(const ExactCopy&) = delete;
    ExactCopy& operator=(const ExactCopy&) = delete;

    uint8_t* Bytes;
};

class FuzzTexture : public Texture {
public:
    FuzzTexture(int w, int h) : W(w), H(h) {}
    int GetWidth() const override { return W; }
    int GetHeight() const override { return H; }
    void SetSampleMode(int mode) override { Mode = mode; }
    int W, H, Mode = 0;
};

class FuzzRenderDevice : public RenderDevice {
public:
    void GetRenderAPIConfig(tavRenderAPIConfig*) const override {}
    void SetViewport(const Viewport&) override {}
    void Clear(float, float, float, float, float, bool, bool) override {}
    void ReservedA() override {}
    void ReservedB() override {}
    void Flush() override {}
    Shader* LoadBuiltinShader(ShaderStage, int) override { return nullptr; }
    void SetDepthMode(bool, bool, CompareFunc) override {}
    void ApplyProjection(const Matrix4f&) override {}
    void RenderModel(const Matrix4f&, Model*) override {}
    void Render(const Fill*, Buffer*, Buffer*, const Matrix4f&, int, int, PrimitiveType, MeshType) override {}
    void RenderSceneMesh(const Fill*, Buffer*, Buffer*, const Matrix4f&, int, int, PrimitiveType) override {}
    void ReservedD() override {}
    Fill* GetSimpleFill(int) override { return nullptr; }

    Texture* CreateTexture(int format, int width, int height, const void* data, int mipCount) override {
        Check(width > 0 && height > 0 && mipCount >= 1 && data);
        const UInt8* bytes = static_cast<const UInt8*>(data);
        unsigned sum = 0;
        if (format == (Texture_GenMipmaps | Texture_RGBA)) {
            Check(mipCount == 1);
            const size_t size = size_t(width) * size_t(height) * 4;
            for (size_t i = 0; i < size; ++i)
                sum += bytes[i];
            // The device's chain: one work buffer filtered in place.
            std::vector<UInt8> work(size_t(width > 1 ? width / 2 : 1) * size_t(height > 1 ? height / 2 : 1) * 4);
            const UInt8* source = bytes;
            for (int w = width, h = height; w > 1 || h > 1;) {
                FilterMipLevel(source, w, h, work.data());
                source = work.data();
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        } else {
            UInt64 total = 0;
            for (int i = 0, w = width, h = height; i < mipCount; ++i) {
                total += TextureLevelSize(format, w, h);
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            Check(total > 0);
            for (UInt64 i = 0; i < total; ++i)
                sum += bytes[i];
        }
        Sum += sum;
        LastFormat = format;
        LastMipCount = mipCount;
        return new FuzzTexture(width, height);
    }

    unsigned Sum = 0;
    int LastFormat = 0;
    int LastMipCount = 0;
};

} // namespace TAVFuzz
