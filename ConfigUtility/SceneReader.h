#pragma once
// Scene descriptions (XML compiled into the resources) to render models
// with their materials, and PNG resources to textures.
//
// Anything the text leaves out or gets wrong reads as absent: a texture
// that cannot be named or loaded is a null entry, a model without
// positions or triangles is left out, missing normals and texture
// coordinates take the vertex defaults, and a triangle that names a vertex
// the model lacks is dropped.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Color.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Types.h"
#include "Render/Render_Device.h"
#include "Render/Render_Scene.h"

#include <cstddef>

class HMDView;

using SceneModels = TAV::Array<TAV::Ptr<TAV::Render::Model>>;

// Longest number token; a longer one ends the list.
const int MaxSceneNumberChars = 39;

// Appends the numbers of the text in groups of three, or two with pairs
// (third component 0). Numbers are separated by any run of white space;
// an incomplete last group is dropped.
void ParseFloatList(const char* text, TAV::Array<TAV::Vector3f>& out, bool pairs);

// Null when the image cannot be loaded or is neither RGB32 nor ARGB32.
// One reference for the caller.
TAV::Render::Texture* LoadPngTexture(TAV::Render::RenderDevice* device, const char* path);

// The models of one scene description in file order, or only the first
// whose name equals the filter. Models without materials get the default
// fill (may be null). Texture names are resolved under ":/TavrinAssets/".
SceneModels ReadXmlScene(TAV::Render::RenderDevice* device, const char* text, size_t size, const char* nameFilter,
                         TAV::Color color, TAV::Render::Fill* defaultFill);
// The same, read from a file or resource; an unreadable one gives no models.
SceneModels LoadXmlSceneModels(TAV::Render::RenderDevice* device, const char* path, const char* nameFilter,
                               TAV::Color color, TAV::Render::Fill* defaultFill);
// With the view's default lit fill (view may be null: no default fill).
SceneModels LoadXmlScene(HMDView* view, const char* path, TAV::Render::RenderDevice* device, const char* nameFilter,
                         TAV::Color color);
