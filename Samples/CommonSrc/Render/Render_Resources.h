#pragma once
// Device resources: buffers, textures and shaders. Created by a render
// device, reference counted, and never outliving their device.

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Types.h"
#include "Render/Render_Types.h"

#include <cstddef>

// The HMD runtime's texture description, filled by Texture::GetTextureDesc.
struct tavTexture;

namespace TAV { namespace Render {

class Buffer : public RefCountBase<Buffer> {
public:
    virtual ~Buffer() = default;

    virtual size_t GetSize() = 0;
    // A writable view of the buffer; null on failure.
    virtual void* Map(size_t start, size_t size, int flags = 0) = 0;
    virtual bool Unmap(void* mapped) = 0;
    // Re-specifies the storage (usage: BufferUsage); null data only reserves it.
    virtual bool Data(int usage, const void* data, size_t size) = 0;
};

class Texture : public RefCountBase<Texture> {
public:
    virtual ~Texture() = default;

    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetSamples() const { return 1; }
    virtual void SetSampleMode(int sampleMode) { (void)sampleMode; }
    // Binds the texture to a texture unit for drawing.
    virtual void Set(int unit, ShaderStage stage = Shader_Fragment) const {
        (void)unit;
        (void)stage;
    }
    virtual void GetTextureDesc(tavTexture* desc) const { (void)desc; }
    virtual int ReservedA() { return 0; }
};

class Shader : public RefCountBase<Shader> {
public:
    explicit Shader(ShaderStage stage) : Stage(stage) {}
    virtual ~Shader() = default;

    ShaderStage GetStage() const { return Stage; }

    virtual void Set(PrimitiveType prim) const { (void)prim; }
    virtual void ReservedA() {}
    virtual int ReservedB() { return 0; }
    virtual bool SetUniform(const char* name, int count, const float* values) {
        (void)name;
        (void)count;
        (void)values;
        return false;
    }

protected:
    ShaderStage Stage;
};

}} // namespace TAV::Render
