#pragma once
// Counts how often the runtime asks for a drawable's visual while one
// lives. Each answer starts with a GLX_FBCONFIG_ID query of the drawable
// (more round trips follow), made through the current loader context, whose
// entry is swapped for a counting one and put back at the end.

#include "HmdRuntime/TAV_GLLoader.h"

namespace TAVTest {

class VisualQueryCounter
{
public:
    VisualQueryCounter() : Loader(TAV::GLLoaderContext::GetCurrent())
    {
        Driver() = Loader->glXQueryDrawable;
        Queries() = 0;
        Loader->glXQueryDrawable = Counting;
    }
    ~VisualQueryCounter() { Loader->glXQueryDrawable = Driver(); }

    VisualQueryCounter(const VisualQueryCounter&) = delete;
    VisualQueryCounter& operator=(const VisualQueryCounter&) = delete;

    int Count() const { return Queries(); }

private:
    static PFNGLXQUERYDRAWABLEPROC& Driver()
    {
        static PFNGLXQUERYDRAWABLEPROC driver = nullptr;
        return driver;
    }
    static int& Queries()
    {
        static int queries = 0;
        return queries;
    }
    static void Counting(::Display* display, GLXDrawable drawable, int attribute, unsigned int* value)
    {
        if (attribute == GLX_FBCONFIG_ID)
            ++Queries();
        if (Driver())
            Driver()(display, drawable, attribute, value);
    }

    TAV::GLLoaderContext* Loader;
};

} // namespace TAVTest
