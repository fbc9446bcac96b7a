// The reader as the in-headset view calls it: with the view's default lit fill.

#include "HMDView.h"
#include "SceneReader.h"

SceneModels LoadXmlScene(HMDView* view, const char* path, TAV::Render::RenderDevice* device, const char* nameFilter,
                         TAV::Color color)
{
    return LoadXmlSceneModels(device, path, nameFilter, color, view ? view->GetDefaultFill() : nullptr);
}
