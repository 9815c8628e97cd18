// placeholder: filled in by its own change
#include "surfrender.h"
#include <cmath>

void setviewdirection()
{
    double a = azimuth, b = elevation;
    viewx = std::cos(a) * std::cos(b);
    viewy = -std::sin(a) * std::cos(b);
    viewz = -std::sin(b);
}
