// The post-distortion overlay's entry: the runtime calls back with its own
// GL context current; the device's vertex arrays and cached state belong to
// the view's context, so the overlay is drawn there and the runtime's
// context is handed back afterwards. Apart from the frame because the X
// headers define names the rest of the view uses.

#include "HMDView.h"

#include <GL/glx.h>

void HMDView::DrawPostDistortionOverlay()
{
    if (!pRender)
        return;
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    if (w <= 0 || h <= 0)
        return;

    ::Display* runtimeDisplay = glXGetCurrentDisplay();
    const GLXContext runtimeContext = glXGetCurrentContext();
    const GLXDrawable runtimeDrawable = glXGetCurrentDrawable();
    makeCurrent();
    DrawOverlay(w, h);
    if (runtimeDisplay && runtimeContext)
        glXMakeCurrent(runtimeDisplay, runtimeDrawable, runtimeContext);
}
