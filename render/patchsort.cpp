// placeholder: filled in by its own change
#include "surfrender.h"
