/*
 * Replaces any earlier blob filter; passing null leaves none set.
 */
#include "IPenFacade.h"

void IPenFacade::setBlobFilter(TPolygon* polygon) { blobFilter = polygon; }
