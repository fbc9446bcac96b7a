#pragma once
// Materials: shader sets (one shader per stage) and fills, which make a
// shader set current together with up to eight textures per stage.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Render/Render_Resources.h"
#include "Render/Render_Types.h"

namespace TAV { namespace Render {

class ShaderSet : public RefCountBase<ShaderSet> {
public:
    ShaderSet() = default;
    virtual ~ShaderSet();

    // Stores the shader under its own stage.
    virtual void SetShader(Shader* shader);
    virtual void UnsetShader(ShaderStage stage);
    virtual void Set(PrimitiveType prim) const;
    // True when any shader of the set took the uniform.
    virtual bool SetUniform(const char* name, int count, const float* values);
    virtual bool SetUniform4x4f(const char* name, const Matrix4f& m);
    // Three rows of four floats.
    virtual bool SetUniform3x3f(const char* name, const float* m);

    Shader* GetShader(ShaderStage stage) const;

protected:
    Ptr<Shader> Shaders[Shader_Count];
};

// A shader set that hands its 4x4 matrices over transposed.
class ShaderSetMatrixTranspose : public ShaderSet {
public:
    bool SetUniform4x4f(const char* name, const Matrix4f& m) override;
};

class Fill : public RefCountBase<Fill> {
public:
    virtual ~Fill() = default;

    // Makes this material current.
    virtual void Set(PrimitiveType prim = Prim_Triangles) const = 0;
    virtual void Unset() const {}
    virtual void SetTexture(int index, Texture* texture, ShaderStage stage = Shader_Fragment) {
        (void)index;
        (void)texture;
        (void)stage;
    }
    virtual Texture* GetTexture(int index, ShaderStage stage = Shader_Fragment) const {
        (void)index;
        (void)stage;
        return nullptr;
    }
};

class ShaderFill : public Fill {
public:
    static constexpr int MaxTextures = 8;

    // Takes over the caller's reference to the shader set.
    explicit ShaderFill(ShaderSet& shaders) : Shaders(shaders) {}
    ~ShaderFill() override;

    void Set(PrimitiveType prim = Prim_Triangles) const override;
    // Ignored for index > 7 or a stage other than vertex, fragment or stage 3.
    void SetTexture(int index, Texture* texture, ShaderStage stage = Shader_Fragment) override;
    Texture* GetTexture(int index, ShaderStage stage = Shader_Fragment) const override;

    ShaderSet* GetShaders() const { return Shaders; }

private:
    Ptr<Texture>* TextureTable(int index, ShaderStage stage);
    const Ptr<Texture>* TextureTable(int index, ShaderStage stage) const;

    Ptr<ShaderSet> Shaders;
    Ptr<Texture> FragmentTextures[MaxTextures];
    Ptr<Texture> VertexTextures[MaxTextures];
    Ptr<Texture> ComputeTextures[MaxTextures];
};

}} // namespace TAV::Render
