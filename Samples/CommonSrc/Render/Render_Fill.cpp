/*
 * Keeps one shader per stage in a ShaderSet and pairs a set with per-stage texture tables in
 * ShaderFill. Setting a fill makes its shader set current first and then binds vertex, compute and
 * fragment textures; each uniform is offered to every shader of the set.
 */
#include "Render/Render_Fill.h"

namespace TAV { namespace Render {

ShaderSet::~ShaderSet() {
    for (int stage = Shader_Count - 1; stage >= 0; --stage)
        Shaders[stage].Clear();
}

// Null shaders and stages outside the table are ignored; a shader for a stage that is already
// filled replaces the old one.
void ShaderSet::SetShader(Shader* shader) {
    if (!shader)
        return;
    int stage = shader->GetStage();
    if (stage < 0 || stage >= Shader_Count)
        return;
    Shaders[stage] = shader;
}

void ShaderSet::UnsetShader(ShaderStage stage) {
    if (stage >= 0 && stage < Shader_Count)
        Shaders[stage].Clear();
}

void ShaderSet::Set(PrimitiveType prim) const {
    for (const Ptr<Shader>& shader : Shaders)
        if (shader)
            shader->Set(prim);
}

// Every shader is offered the uniform without stopping at the first that takes it, so a name
// shared by several stages is set in all of them.
bool ShaderSet::SetUniform(const char* name, int count, const float* values) {
    bool taken = false;
    for (Ptr<Shader>& shader : Shaders)
        if (shader && shader->SetUniform(name, count, values))
            taken = true;
    return taken;
}

// Passes the 16 floats of M in memory order, starting at M[0][0].
bool ShaderSet::SetUniform4x4f(const char* name, const Matrix4f& m) {
    return SetUniform(name, 16, &m.M[0][0]);
}

bool ShaderSet::SetUniform3x3f(const char* name, const float* m) {
    return SetUniform(name, 12, m);
}

Shader* ShaderSet::GetShader(ShaderStage stage) const {
    return (stage >= 0 && stage < Shader_Count) ? Shaders[stage].GetPtr() : nullptr;
}

// Sends a transposed copy, so m itself is unchanged.
bool ShaderSetMatrixTranspose::SetUniform4x4f(const char* name, const Matrix4f& m) {
    Matrix4f t = m.Transposed();
    return SetUniform(name, 16, &t.M[0][0]);
}

ShaderFill::~ShaderFill() {
    for (int i = MaxTextures - 1; i >= 0; --i)
        ComputeTextures[i].Clear();
    for (int i = MaxTextures - 1; i >= 0; --i)
        VertexTextures[i].Clear();
    for (int i = MaxTextures - 1; i >= 0; --i)
        FragmentTextures[i].Clear();
    Shaders.Clear();
}

// Textures are bound after the shader set, in the order vertex, compute, fragment. A null entry
// stops its stage there; for example, units 0 and 2 set with unit 1 empty binds only unit 0.
void ShaderFill::Set(PrimitiveType prim) const {
    if (Shaders)
        Shaders->Set(prim);
    // Each stage binds from unit 0 up to its first empty entry.
    for (int i = 0; i < MaxTextures && VertexTextures[i]; ++i)
        VertexTextures[i]->Set(i, Shader_Vertex);
    for (int i = 0; i < MaxTextures && ComputeTextures[i]; ++i)
        ComputeTextures[i]->Set(i, Shader_Compute);
    for (int i = 0; i < MaxTextures && FragmentTextures[i]; ++i)
        FragmentTextures[i]->Set(i, Shader_Fragment);
}

// Forwards to the const version, so the bounds and stage checks live in one place.
Ptr<Texture>* ShaderFill::TextureTable(int index, ShaderStage stage) {
    return const_cast<Ptr<Texture>*>(static_cast<const ShaderFill*>(this)->TextureTable(index, stage));
}

const Ptr<Texture>* ShaderFill::TextureTable(int index, ShaderStage stage) const {
    if (index < 0 || index >= MaxTextures)
        return nullptr;
    switch (stage) {
    case Shader_Vertex:
        return &VertexTextures[index];
    case Shader_Fragment:
        return &FragmentTextures[index];
    case Shader_Compute:
        return &ComputeTextures[index];
    default:
        return nullptr;
    }
}

void ShaderFill::SetTexture(int index, Texture* texture, ShaderStage stage) {
    // A null texture clears the entry, which also ends the run that Set binds for that stage.
    if (Ptr<Texture>* entry = TextureTable(index, stage))
        *entry = texture;
}

Texture* ShaderFill::GetTexture(int index, ShaderStage stage) const {
    const Ptr<Texture>* entry = TextureTable(index, stage);
    return entry ? entry->GetPtr() : nullptr;
}

}} // namespace TAV::Render
