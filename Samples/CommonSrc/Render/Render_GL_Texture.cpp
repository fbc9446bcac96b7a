/*
 * Creates and configures OpenGL textures for the render device. CreateTexture turns the format
 * flags into a GL format and makes a Texture, which generates its GL name. It then binds the
 * texture and uploads storage from one of four sources: level 0 with any following mip chain,
 * back-to-back compressed levels, a grey placeholder when S3TC is missing, or a chain it filters
 * itself with FilterMipLevel. Afterwards it sets default repeat and trilinear sampling and the max
 * level. Set and SetSampleMode act on the current GL context, and GetTextureDesc packs the name
 * and size into the runtime's texture descriptor.
 */
#include "Render/Render_GL_Device.h"

#include "Foundation/TAV_Allocator.h"
#include "HmdRuntime/TAV_CAPI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TAV { namespace Render { namespace GL {

namespace {

// Extension entry points and the Has... capability flags are reached through the loader context
// that GetCurrent returns, while core calls are made directly.
GLLoaderContext* Calls() { return GLLoaderContext::GetCurrent(); }

// Gives the next mip dimension: it halves while above 1 and then stays at 1, so 5 gives 2, then 1,
// then 1.
int Half(int side) { return side > 1 ? side / 2 : 1; }

// Texel rows are tightly packed (an R8 row of odd width has no padding);
// the caller's unpack alignment comes back afterwards.
class TightUnpack {
public:
    // Saves the caller's alignment before forcing 1; the initial 4 stands only if the query writes
    // nothing.
    TightUnpack() {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &Saved);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    // Restores the alignment on scope exit, which includes the early multisample return in
    // CreateTexture.
    ~TightUnpack() { glPixelStorei(GL_UNPACK_ALIGNMENT, Saved); }

private:
    GLint Saved = 4;
};

} // namespace

// ----------------------------------------------------------------- Texture

Texture::Texture(RenderDevice* device, int width, int height, int samples)
    : pDevice(device), Width(width), Height(height), Samples(samples) {
    // Only the name is made here; storage comes from the uploads in CreateTexture.
    glGenTextures(1, &TexId);
}

Texture::~Texture() {
    // A zero name was never generated, so nothing is deleted.
    if (TexId)
        glDeleteTextures(1, &TexId);
}

GLenum Texture::GetTarget() const { return Samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D; }

void Texture::Set(int unit, ShaderStage stage) const {
    (void)stage;
    // The stage is ignored because GL texture units serve every stage. The unit is selected first
    // because glBindTexture acts on the active unit.
    Calls()->glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GetTarget(), TexId);
}

void Texture::SetSampleMode(int sampleMode) {
    // glTexParameteri acts on the bound texture, so this bind replaces whatever the active unit
    // held.
    glBindTexture(GetTarget(), TexId);
    switch (sampleMode & Sample_FilterMask) {
    // Linear and anisotropic both use trilinear filtering. Where the extension exists, anisotropic
    // sets max anisotropy 4 and linear sets it back to 1, so switching modes resets it.
    case Sample_Linear:
    case Sample_Anisotropic:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (Calls()->HasEXTTextureFilterAnisotropic)
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            (sampleMode & Sample_FilterMask) == Sample_Anisotropic ? 4 : 1);
        break;
    case Sample_Nearest:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        break;
    // Any other filter value leaves filtering unchanged.
    default:
        break;
    }
    switch (sampleMode & Sample_AddressMask) {
    case Sample_Repeat:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        break;
    case Sample_Clamp:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        break;
    case Sample_ClampBorder:
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        break;
    // An empty address field keeps the current wrapping, for example the repeat default set by
    // CreateTexture.
    default:
        break;
    }
}

void Texture::GetTextureDesc(tavTexture* desc) const {
    if (!desc)
        return;
    // Zero-initialising clears every descriptor field not set below; the viewport covers the whole
    // texture.
    tavGLTexture t = {};
    t.OGL.Header.API = tavRenderAPI_OpenGL;
    t.OGL.Header.TextureSize.w = Width;
    t.OGL.Header.TextureSize.h = Height;
    t.OGL.Header.RenderViewport.x = 0;
    t.OGL.Header.RenderViewport.y = 0;
    t.OGL.Header.RenderViewport.w = Width;
    t.OGL.Header.RenderViewport.h = Height;
    t.OGL.TexId = TexId;
    *desc = t.Texture;
}

// --------------------------------------------------------- CreateTexture

Render::Texture* RenderDevice::CreateTexture(int format, int width, int height, const void* data, int mipCount) {
    // Uncompressed data is read as unsigned bytes, except depth, which is read as floats. An
    // unknown type returns null before any GL object exists.
    GLenum glFormat, glType = GL_UNSIGNED_BYTE;
    switch (format & Texture_TypeMask) {
    case Texture_RGBA:
        glFormat = GL_RGBA;
        break;
    case Texture_R:
        glFormat = GL_RED;
        break;
    case Texture_DXT1:
        glFormat = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        break;
    case Texture_DXT3:
        glFormat = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
        break;
    case Texture_DXT5:
        glFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        break;
    case Texture_Depth:
        glFormat = GL_DEPTH_COMPONENT;
        glType = GL_FLOAT;
        break;
    default:
        return nullptr;
    }
    // Empty sizes are rejected, and a mip count below 1 is treated as a single level.
    if (width <= 0 || height <= 0)
        return nullptr;
    if (mipCount < 1)
        mipCount = 1;

    GLLoaderContext* gl = Calls();
    int samples = 1;
    GLenum target = GL_TEXTURE_2D;
    // Multisampling is used only when the format asks for 2 or more samples and
    // ARB_texture_multisample exists. Otherwise a plain 2D texture is made with Samples 1, so
    // GetTarget matches what was created.
    if ((format & Texture_SamplesMask) > 1 && gl->HasARBTextureMultisample) {
        samples = format & Texture_SamplesMask;
        target = GL_TEXTURE_2D_MULTISAMPLE;
    }

    Texture* texture = new Texture(this, width, height, samples);
    glBindTexture(target, texture->GetName());
    // A bind error is only printed; creation goes on.
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR)
        std::printf("RenderDevice::CreateTexture glGetError result: %d\n", int(err));
    // Held to the end of the function, so every upload below reads tightly packed rows.
    TightUnpack unpack;

    if (!(format & Texture_Compressed)) {
        GLenum internal = glFormat;
        // sRGB applies only to RGBA. Depth gets a 32-bit float internal format where
        // ARB_depth_buffer_float is present.
        if ((format & (Texture_SRGB | Texture_TypeMask)) == (Texture_SRGB | Texture_RGBA))
            internal = GL_SRGB8_ALPHA8;
        else if ((format & Texture_TypeMask) == Texture_Depth)
            internal = gl->HasARBDepthBufferFloat ? GL_DEPTH_COMPONENT32F : GL_DEPTH_COMPONENT;
        if (samples > 1) {
            // Multisample storage takes no data, so its contents start undefined.
            gl->glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, internal, width, height, GL_FALSE);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), width, height, 0, glFormat, glType, data);
            // A chain of uncompressed levels follows level 0 in the data;
            // uploading them keeps the texture complete at its maximum level.
            if (data && mipCount > 1) {
                const UInt8* level = static_cast<const UInt8*>(data);
                int w = width, h = height;
                for (int i = 1; i < mipCount; ++i) {
                    // The size of the previous level is added before w and h halve, so each level
                    // starts right after the one before; a 4x2 base gives levels 2x1 and then 1x1.
                    level += TextureLevelSize(format, w, h);
                    w = Half(w);
                    h = Half(h);
                    glTexImage2D(GL_TEXTURE_2D, i, GLint(internal), w, h, 0, glFormat, glType, level);
                }
            }
        }
    } else if (gl->HasEXTTextureCompressionS3TC) {
        // Levels are read back to back. Null data allocates each level with no contents, and the
        // pointer is never advanced.
        const UInt8* level = static_cast<const UInt8*>(data);
        int w = width, h = height;
        for (int i = 0; i < mipCount; ++i) {
            const UInt64 size = TextureLevelSize(format, w, h);
            gl->glCompressedTexImage2D(GL_TEXTURE_2D, i, glFormat, w, h, 0, GLsizei(size), level);
            if (level)
                level += size;
            w = Half(w);
            h = Half(h);
        }
    } else {
        // No S3TC: a flat grey placeholder of the same chain.
        const UInt8 grey = UInt8(std::rand() % 192 + 64);
        // One byte per texel at base size is reused for every smaller level. The grey is random
        // from 64 to 255. If the allocation fails, the texture gets no storage.
        UInt8* fill = static_cast<UInt8*>(Allocator::GetInstance()->Alloc(size_t(width) * size_t(height)));
        if (fill) {
            std::memset(fill, grey, size_t(width) * size_t(height));
            int w = width, h = height;
            for (int i = 0; i < mipCount; ++i) {
                glTexImage2D(GL_TEXTURE_2D, i, GL_RED, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, fill);
                w = Half(w);
                h = Half(h);
            }
            Allocator::GetInstance()->Free(fill);
        }
    }

    // Sampler state of a multisample texture cannot be set; the defaults
    // would land on whatever 2D texture the unit holds.
    if (samples > 1)
        return texture;

    // These defaults apply to the texture bound above: repeat wrapping and trilinear filtering.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // Only the exact format GenMipmaps|RGBA with data builds its own chain; any extra flag, such
    // as SRGB, takes the else branch.
    if (format == (Texture_GenMipmaps | Texture_RGBA) && data) {
        // The scratch buffer is sized for the largest generated level, half of each side at 4
        // bytes a texel. After the first pass the source is this buffer itself.
        UInt8* work = static_cast<UInt8*>(
            Allocator::GetInstance()->Alloc(size_t(Half(width)) * size_t(Half(height)) * 4));
        int level = 0;
        if (work) {
            int w = width, h = height;
            const UInt8* source = static_cast<const UInt8*>(data);
            // Loops until a 1x1 level is written. An 8x2 base yields 4x1, 2x1 and 1x1 and leaves
            // level at 3.
            do {
                ++level;
                FilterMipLevel(source, w, h, work);
                source = work;
                w = Half(w);
                h = Half(h);
                glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, work);
            } while (w > 1 || h > 1);
            Allocator::GetInstance()->Free(work);
        }
        // If the scratch allocation failed, level stays 0, which limits sampling to the base
        // level.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
    } else {
        // Sampling ends at mipCount - 1; for example, one level gives a max level of 0.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mipCount - 1);
    }
    return texture;
}

}}} // namespace TAV::Render::GL
