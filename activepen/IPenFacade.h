#pragma once

#include "vintara_export.h"

class TPolygon;

// Holds a blob-filter polygon, which stays the caller's.
class VINTARA_EXPORT IPenFacade
{
public:
    TPolygon* blobFilter = nullptr;

    void setBlobFilter(TPolygon* polygon);
};
