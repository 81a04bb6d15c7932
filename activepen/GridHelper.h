#pragma once

#include "TPolygon.h"
#include "TransformArea.h"
#include "TVector.h"
#include "vintara_export.h"

#include <vector>

class BlobCorrectionByFormula;
class ICorrection;
class TransformGrid;

// Stateless operations that turn calibration point lists into grid cells.
// Point grids are stored column by column; in serpentine order every odd
// column runs bottom to top.
class VINTARA_EXPORT GridHelper
{
public:
    using VertexList = std::vector<TVector>;
    using QuadList = std::vector<std::vector<TVector>>;
    using ShiftTable = std::vector<std::vector<double>>;

    static VertexList CalcVertices(int columns, int rows, double marginX, double marginY, double width, double height);
    static VertexList CalcVerticesNormal(int columns, int rows, double marginX, double marginY, double width,
                                         double height);
    // Quads of a square n x n grid in serpentine order; none for any other shape.
    static QuadList VerticesToQuads(VertexList vertices, int n);
    static std::vector<TransformArea> VerticesToAreas(VertexList src, VertexList dst, VertexList hit, int n);
    static std::vector<TransformArea> QuadsToAreas(QuadList srcQuads, QuadList dstQuads, QuadList hitQuads);
    static std::vector<TPolygon> VerticesToPolygons(VertexList vertices, int n);
    static double calcShiftsLinear(std::vector<double> values, double t);
    static double calcShiftsLinear(ShiftTable rows, double u, double v);
    // The same look-ups in a table left where it is: the engine looks up
    // every finger of every frame. Not part of the exported interface.
    __attribute__((visibility("hidden"))) static double shiftAt(const std::vector<double>& values, double t);
    __attribute__((visibility("hidden"))) static double shiftAt(const ShiftTable& rows, double u, double v);
    static VertexList CalcCalibrationBorder(double width, double height, TransformGrid* grid, double margin);
    static VertexList calcBorder(int width, int height, TransformGrid* grid);
    // A new list, owned by the caller.
    static VertexList* CorrectBlobFilter(TPolygon* polygon, TransformGrid* grid, ICorrection* correction,
                                         BlobCorrectionByFormula* formula, ShiftTable xShifts, ShiftTable yShifts,
                                         bool invert, int width, int height);
};
