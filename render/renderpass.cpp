// placeholder: filled in by its own change
#include "surfrender.h"

// Until the render pass exists, a scene draws nothing and reports success.
int16_t rendersurfaces(surffn, surffn, surffn, double, double, double, double, int16_t,
                       int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, surffn,
                       surffn, surffn, double, double, double, double, int16_t, int16_t,
                       int16_t, int16_t, int16_t, int16_t, int16_t, int16_t)
{
    return 1;
}

const char *rendererror() { return ""; }
