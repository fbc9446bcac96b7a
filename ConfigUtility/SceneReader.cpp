/*
 * Turns an XML scene description into render models. ReadXmlScene parses the text with tinyxml2
 * and loads the texture list once through ReadTextures. It then builds each selected model with
 * ReadModel, which reads positions, normals and texture coordinates through ParseFloatList and
 * triangles through ParseIndices. A model with any material element gets its fill from MakeFill;
 * one without gets the caller's default fill. Number tokens are found by NextToken and copied into
 * a fixed buffer of MaxSceneNumberChars + 1 bytes before conversion. LoadXmlSceneModels reads a
 * file or Qt resource into memory and passes its bytes and size to ReadXmlScene.
 */
#include "SceneReader.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"
#include "Render/Render_Fill.h"
#include "Render/Render_TextureLoaders.h"
#include "WrappedQFile.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace TAV;
using namespace TAV::Render;

namespace {

// Joined in front of each texture file name, so a fileName of "wall.png" is looked up as
// ":/TavrinAssets/wall.png".
const char* const AssetPrefix = ":/TavrinAssets/";

// Takes over the creator's reference; null stays null.
template <class T>
Ptr<T> Adopt(T* object)
{
    Ptr<T> held;
    if (object)
        held = *object;
    return held;
}

inline bool IsSeparator(char c)
{
    // The cast to unsigned char matters because std::isspace is undefined for negative values,
    // which plain char takes for bytes above 127, such as UTF-8 text.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The next token of text from *p on; false at the end.
bool NextToken(const char*& p, const char*& start, size_t& length)
{
    while (*p && IsSeparator(*p))
        ++p;
    // When this returns false, start and length keep their earlier values. Callers rely only on
    // the return value.
    if (!*p)
        return false;
    // The token is not null-terminated; it ends where p now stops. For "  12 34" the first call
    // gives start at "12", length 2, and leaves p on the following space.
    start = p;
    while (*p && !IsSeparator(*p))
        ++p;
    length = size_t(p - start);
    return true;
}

const char* ElementText(const tinyxml2::XMLElement* e)
{
    // A missing element and an element with no text both give "", so the parsers see no tokens
    // instead of a null pointer.
    const char* text = e ? e->GetText() : nullptr;
    return text ? text : "";
}

// The index list in file order; an entry that is not a decimal integer
// below both the vertex count and 65536 is -1.
void ParseIndices(const char* text, Array<SInt32>& out, UPInt vertexCount)
{
    const char* p = text;
    const char* start;
    size_t length;
    while (NextToken(p, start, length))
    {
        // Every token produces exactly one entry, valid or not, so each index keeps its place in
        // its group of three.
        SInt32 index = -1;
        // A token longer than the buffer is never converted and stays -1.
        if (length <= size_t(MaxSceneNumberChars))
        {
            char buffer[MaxSceneNumberChars + 1];
            std::memcpy(buffer, start, length);
            buffer[length] = '\0';
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(buffer, &end, 10);
            // The checks reject the following tokens. "3abc" stops early, so end is not at the
            // token's end. "-1" is negative. "70000" is above 0xffff. "1e99" and other overflows
            // set errno. Any value not below vertexCount is also rejected. For example, with 5
            // vertices "0 4 9" gives 0, 4, -1.
            if (errno == 0 && end == buffer + length && value >= 0 && value <= 0xffff &&
                UPInt(value) < vertexCount)
                index = SInt32(value);
        }
        out.PushBack(index);
    }
}

// The texture list: null where a name is missing, has another extension
// or does not load, so material indices keep their meaning.
void ReadTextures(RenderDevice* device, const tinyxml2::XMLElement* scene, Array<Ptr<Texture>>& textures)
{
    const tinyxml2::XMLElement* list = scene->FirstChildElement("textures");
    if (!list)
        return;
    // Without a count every entry is read.
    int count = -1;
    // tinyxml2's IntAttribute returns the given default of 0 when the value does not read as an
    // integer, so count="x" reads no textures at all.
    if (list->Attribute("count"))
        count = list->IntAttribute("count", 0);
    // A count of 0 ends the loop before the first entry. A given count caps how many entries are
    // read, for example 2 of 5. A negative count is never decremented, so it reads everything,
    // like a missing count.
    for (const tinyxml2::XMLElement* t = list->FirstChildElement("texture"); t && count != 0;
         t = t->NextSiblingElement("texture"))
    {
        if (count > 0)
            --count;
        Ptr<Texture> texture;
        const char* name = t->Attribute("fileName");
        // The last dot is used, so "a.b.tga" counts as a TGA. The comparison is case-sensitive, so
        // ".PNG" gives a null entry.
        const char* dot = name ? std::strrchr(name, '.') : nullptr;
        if (dot)
        {
            const QByteArray path = QByteArray(AssetPrefix) + name;
            if (std::strcmp(dot, ".tga") == 0)
            {
                WrappedQFile* file = new WrappedQFile(QString::fromUtf8(path));
                if (file)
                {
                    // The file object is closed and released once the load returns, whether or not
                    // a texture came back.
                    texture = Adopt(LoadTextureTga(device, file, 255, false));
                    file->Close();
                    file->Release();
                }
            }
            else if (std::strcmp(dot, ".png") == 0)
                texture = Adopt(LoadPngTexture(device, path.constData()));
        }
        // Pushed even when null, so the entry's position stays equal to the index that materials
        // give.
        textures.PushBack(texture);
    }
}

Texture* TextureAt(const Array<Ptr<Texture>>& textures, int index)
{
    // An index out of range, such as 5 with three textures, gives a null texture instead of
    // failing.
    return index >= 0 && UPInt(index) < textures.GetSize() ? textures[UPInt(index)].GetPtr() : nullptr;
}

Ptr<Fill> MakeFill(RenderDevice* device, const Array<Ptr<Texture>>& textures, int diffuse, int lightmap)
{
    // Without a shader set, no fill is made and the model gets a null fill.
    ShaderSet* shaders = device->CreateShaderSet();
    if (!shaders)
        return Ptr<Fill>();
    shaders->SetShader(device->LoadBuiltinShader(Shader_Vertex, 1));
    // The fragment shader is chosen by which textures are named. No diffuse texture selects 6, a
    // diffuse texture without a lightmap selects 2, and both select 8. A lightmap without a
    // diffuse texture is ignored.
    const int fragment = diffuse < 0 ? 6 : lightmap < 0 ? 2 : 8;
    shaders->SetShader(device->LoadBuiltinShader(Shader_Fragment, fragment));
    ShaderFill* fill = new ShaderFill(*shaders);
    if (!fill)
    {
        shaders->Release();
        return Ptr<Fill>();
    }
    if (diffuse >= 0)
        fill->SetTexture(0, TextureAt(textures, diffuse), Shader_Fragment);
    if (diffuse >= 0 && lightmap >= 0)
        fill->SetTexture(1, TextureAt(textures, lightmap), Shader_Fragment);
    return Adopt<Fill>(fill);
}

// How the log names a model; its name attribute may be missing.
String ModelLabel(const tinyxml2::XMLElement* m)
{
    const char* name = m->Attribute("name");
    // For example, name="floor" gives Scene model "floor".
    return name ? String("Scene model \"") + name + "\"" : String("Scene model without a name");
}

// One model, or null when it has no positions or no whole triangle.
Model* ReadModel(RenderDevice* device, const tinyxml2::XMLElement* m, const Array<Ptr<Texture>>& textures,
                 Color color, Fill* defaultFill)
{
    Array<Vector3f> positions, normals, diffuseUV, lightmapUV;
    ParseFloatList(ElementText(m->FirstChildElement("vertices")), positions, false);
    const UPInt count = positions.GetSize();
    // An empty position list is dropped silently; only a list that is too long is logged.
    // Positions come in threes, so "1 2 3 4" is one vertex.
    if (count == 0 || count > Model::MaxVertices)
    {
        if (count > Model::MaxVertices)
            LogError("%s: %u vertices, more than 16-bit indices reach", ModelLabel(m).ToCStr(), unsigned(count));
        return nullptr;
    }
    ParseFloatList(ElementText(m->FirstChildElement("normals")), normals, false);

    int diffuse = -1, lightmap = -1;
    bool hasMaterial = false;
    // Any material element, even one named neither "diffuse" nor "lightmap", sets hasMaterial. The
    // model then gets its fill from MakeFill with both indices -1, not the default fill.
    for (const tinyxml2::XMLElement* mat = m->FirstChildElement("material"); mat;
         mat = mat->NextSiblingElement("material"))
    {
        hasMaterial = true;
        const char* name = mat->Attribute("name");
        const tinyxml2::XMLElement* tex = mat->FirstChildElement("texture");
        // A material without a texture element, or without an index attribute, reads as -1, and
        // its coordinates are not read.
        const int index = tex ? tex->IntAttribute("index", -1) : -1;
        if (name && std::strcmp(name, "diffuse") == 0)
        {
            diffuse = index;
            // The coordinates are the text of the texture element itself, read in pairs.
            if (index >= 0)
                ParseFloatList(ElementText(tex), diffuseUV, true);
        }
        else if (name && std::strcmp(name, "lightmap") == 0)
        {
            lightmap = index;
            if (index >= 0)
                ParseFloatList(ElementText(tex), lightmapUV, true);
        }
    }

    // Triangles whose three corners all name vertices of this model; a
    // trailing incomplete one is dropped before the order is reversed.
    Array<SInt32> fileIndices;
    ParseIndices(ElementText(m->FirstChildElement("indices")), fileIndices, count);
    UPInt kept = 0;
    // Each group of three is counted only if all three entries are valid. A trailing group of one
    // or two entries is never reached.
    for (UPInt t = 0; t + 3 <= fileIndices.GetSize(); t += 3)
        if (fileIndices[t] >= 0 && fileIndices[t + 1] >= 0 && fileIndices[t + 2] >= 0)
            kept += 3;
    if (kept == 0)
        return nullptr;
    // This logs only when a whole triangle was dropped. With 5 vertices, "0 1 2 3 9 4 5" keeps 3
    // of 6 and logs. "0 1 2 3" keeps 3 of 3 and does not log, because the lone 3 is just a
    // trailing remainder.
    if (kept != (fileIndices.GetSize() / 3) * 3)
        LogError("%s: triangles naming missing vertices dropped", ModelLabel(m).ToCStr());

    Model* model = new Model(Prim_Triangles);
    if (!model)
        return nullptr;
    model->SetVisible(true);
    // MakeFill may return a null fill, which is set as it is.
    if (hasMaterial)
        model->SetFill(MakeFill(device, textures, diffuse, lightmap));
    else
        model->SetFill(defaultFill);

    model->Vertices.Resize(count);
    // A textured vertex is white so the texture is not tinted. An untextured one takes the
    // caller's color.
    const Color white(255, 255, 255, 255);
    for (UPInt i = 0; i < count; ++i)
    {
        Vertex& v = model->Vertices[i];
        const Vector3f& p = positions[i];
        // The file is mirrored in x and turned a quarter about the vertical.
        v.x = p.z;
        v.y = p.y;
        v.z = -p.x;
        // Vertices past the end of the normal list keep the vertex's default normal.
        if (i < normals.GetSize())
        {
            v.Nx = normals[i].x;
            v.Ny = normals[i].y;
            v.Nz = -normals[i].z;
        }
        // Texture coordinates are zeroed first, so vertices past the end of a coordinate list read
        // (0, 0).
        v.U = v.V = v.U2 = v.V2 = 0;
        if (diffuse < 0)
        {
            v.C = color;
            continue;
        }
        v.C = white;
        if (i < diffuseUV.GetSize())
        {
            v.U = diffuseUV[i].x;
            v.V = diffuseUV[i].y;
        }
        if (lightmap >= 0 && i < lightmapUV.GetSize())
        {
            v.U2 = lightmapUV[i].x;
            v.V2 = lightmapUV[i].y;
        }
    }

    // Stored last index first, which also turns each triangle's winding.
    model->Indices.Resize(kept);
    // Indices are written from the back. File triangles (0,1,2) and (3,4,5) come out as
    // 5,4,3,2,1,0. This reverses the order of the triangles and each triangle's winding.
    UPInt out = kept;
    for (UPInt t = 0; t + 3 <= fileIndices.GetSize(); t += 3)
    {
        // These skip exactly the groups that the counting loop left out, so out reaches 0 at the
        // end.
        if (fileIndices[t] < 0 || fileIndices[t + 1] < 0 || fileIndices[t + 2] < 0)
            continue;
        // The cast to UInt16 cannot truncate, because ParseIndices accepted only values up to
        // 0xffff.
        for (UPInt k = 0; k < 3; ++k)
            model->Indices[--out] = UInt16(fileIndices[t + k]);
    }
    return model;
}

} // namespace

void ParseFloatList(const char* text, Array<Vector3f>& out, bool pairs)
{
    if (!text)
        return;
    const int k = pairs ? 2 : 3;
    // Components are reused between groups. The leftover values of an unfinished last group are
    // never pushed.
    float c[3] = {0, 0, 0};
    int j = 0;
    const char* p = text;
    const char* start;
    size_t length;
    while (NextToken(p, start, length))
    {
        // One over-long token ends the whole list. Groups already completed stay in out.
        if (length > size_t(MaxSceneNumberChars))
            return;
        char buffer[MaxSceneNumberChars + 1];
        std::memcpy(buffer, start, length);
        buffer[length] = '\0';
        // With no end pointer checked, a token that is not a number, such as "abc", reads as 0 and
        // still fills a slot.
        c[j] = float(std::strtod(buffer, nullptr));
        if (j == k - 1)
            out.PushBack(Vector3f(c[0], c[1], pairs ? 0.0f : c[2]));
        // j cycles 0..k-1. With pairs, "0.5 1 0.25" pushes (0.5, 1, 0), and 0.25 waits for a
        // partner that never comes.
        j = (j + 1) % k;
    }
}

Texture* LoadPngTexture(RenderDevice* device, const char* path)
{
    if (!device || !path)
        return nullptr;
    // QImage reads whatever formats Qt supports from the path, including ":/" resources, not only
    // PNG.
    QImage image(QString::fromUtf8(path));
    if (image.isNull())
        return nullptr;
    const bool opaque = image.format() == QImage::Format_RGB32;
    // Images that Qt loads in another format, such as indexed 8-bit ones, are rejected here rather
    // than converted.
    if (!opaque && image.format() != QImage::Format_ARGB32)
        return nullptr;
    // The image is flipped vertically, so the texture's first row is the image's bottom row.
    image = image.mirrored(false, true);
    const int w = image.width(), h = image.height();
    Allocator* allocator = Allocator::GetInstance();
    // The size is computed in UPInt so that w * h * 4 is not done in int.
    UInt8* data = static_cast<UInt8*>(allocator->Alloc(UPInt(w) * UPInt(h) * 4));
    if (!data)
        return nullptr;
    UInt8* t = data;
    for (int y = 0; y < h; ++y)
    {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x, t += 4)
        {
            t[0] = UInt8(qRed(row[x]));
            t[1] = UInt8(qGreen(row[x]));
            t[2] = UInt8(qBlue(row[x]));
            // RGB32 pixels are given full alpha; ARGB32 keeps each pixel's alpha.
            t[3] = opaque ? 255 : UInt8(qAlpha(row[x]));
        }
    }
    Texture* texture = device->CreateTexture(0x40100, w, h, data, 1);
    // The byte buffer is freed as soon as CreateTexture returns, whatever it returned.
    allocator->Free(data);
    return texture;
}

SceneModels ReadXmlScene(RenderDevice* device, const char* text, size_t size, const char* nameFilter, Color color,
                         Fill* defaultFill)
{
    SceneModels models;
    if (!device || !text)
        return models;
    // Whitespace is preserved in element text. The number lists still split on any run of it,
    // through NextToken.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // The size is passed along, so the text need not be null-terminated.
    if (doc.Parse(text, size) != tinyxml2::XML_SUCCESS)
    {
        LogError("Scene description does not parse: %s", doc.ErrorStr());
        return models;
    }
    const tinyxml2::XMLElement* scene = doc.FirstChildElement("scene");
    // A document without a scene root gives no models and logs nothing.
    if (!scene)
        return models;

    Array<Ptr<Texture>> textures;
    // Textures are loaded once and shared by all models, including models that the filter skips.
    ReadTextures(device, scene, textures);

    const tinyxml2::XMLElement* list = scene->FirstChildElement("models");
    for (const tinyxml2::XMLElement* m = list ? list->FirstChildElement("model") : nullptr; m;
         m = m->NextSiblingElement("model"))
    {
        if (nameFilter)
        {
            const char* name = m->Attribute("name");
            if (!name || std::strcmp(name, nameFilter) != 0)
                continue;
        }
        if (Model* model = ReadModel(device, m, textures, color, defaultFill))
            models.PushBack(Adopt(model));
        // With a filter, the loop stops at the first model whose name matches, even when ReadModel
        // returned null for it. A later model with the same name is never tried.
        if (nameFilter)
            break;
    }
    return models;
}

SceneModels LoadXmlSceneModels(RenderDevice* device, const char* path, const char* nameFilter, Color color,
                               Fill* defaultFill)
{
    // A null path opens an empty name. That open fails, and the log shows "(none)".
    QFile file(QString::fromUtf8(path ? path : ""));
    if (!file.open(QIODevice::ReadOnly))
    {
        LogError("Scene description %s cannot be opened", path ? path : "(none)");
        return SceneModels();
    }
    const QByteArray text = file.readAll();
    // The whole file is held in memory and passed with its size.
    return ReadXmlScene(device, text.constData(), size_t(text.size()), nameFilter, color, defaultFill);
}
