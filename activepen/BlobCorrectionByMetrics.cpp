/*
 * Reads a numeric distortion file and uses it to correct lens distortion of camera points. The
 * file starts with six header values: left and right x shift, centre offset x and y, maximum field
 * angle, and a form marker. The marker chooses angle/percent pairs, four formula coefficients, or
 * evenly spread percents. loadFile parses into a local record before copying it into the members,
 * so a refused file leaves zeros.
 */
#include "BlobCorrectionByMetrics.h"

#include "Angles.h"
#include "filecheck/RegularFile.h"

#include <cmath>
#include <istream>
#include <locale>

namespace {

// Form markers of the distortion-table file.
constexpr double PairsForm = 8000.0;
constexpr double FormulaForm = 7000.0;

// Header positions (from 0).
enum Field { ShiftLeftField, ShiftRightField, OffsetXField, OffsetYField, MaxAngleField, FormField, FirstDataField };
constexpr int FormulaCoefficients = 4;

constexpr double PercentPerFraction = 100.0;

struct TableFile
{
    std::vector<DistortionValue> table;
    double coefficients[FormulaCoefficients] = {0.0, 0.0, 0.0, 0.0};
    double header[FirstDataField] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int maxFieldAngle = 0;
    bool useFormula = false;
};

bool anglesStrictlyIncrease(const std::vector<DistortionValue>& table)
{
    for (size_t i = 1; i < table.size(); ++i)
        if (!(table[i].fieldAngle > table[i - 1].fieldAngle))
            return false;
    return true;
}

// Entries read one value each sit evenly from 0 to the maximum angle.
void spreadAngles(std::vector<DistortionValue>& table, int maxFieldAngle)
{
    const size_t n = table.size();
    if (n < 2)
        return;
    for (size_t i = 0; i < n; ++i)
        table[i].fieldAngle = static_cast<double>(i) / static_cast<double>(n - 1) * maxFieldAngle;
}

// False when the file cannot be opened or its table cannot be used.
bool readTableFile(const char* path, TableFile& out)
{
    RegularFile regular(path);
    if (!regular.isOpen())
        return false;
    std::istream& in = regular.stream();
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    in.imbue(std::locale::classic());

    TableFile file;
    double value = 0.0;
    double pendingAngle = 0.0;
    // Reading stops at the first token that is not a number, or at end of file.
    for (long long position = 0; in >> value; ++position) {
        if (position < FirstDataField) {
            file.header[position] = value;
            if (position == MaxAngleField) {
                // Out-of-range or NaN angles are refused before the cast to int, which would
                // otherwise be undefined; 60.7 becomes 60.
                if (!(value > -2147483649.0 && value < 2147483648.0))
                    return false;
                file.maxFieldAngle = static_cast<int>(value);
            } else if (position == FormField) {
                file.useFormula = value == FormulaForm;
            }
            continue;
        }
        const double form = file.header[FormField];
        long long index = position - FirstDataField;
        // Even data positions hold an angle and odd ones its percent; a final angle without a
        // percent is dropped.
        if (form == PairsForm) {
            if (index % 2 == 0)
                pendingAngle = value;
            else
                file.table.emplace_back(pendingAngle, value / PercentPerFraction);
            continue;
        }
        // The first four values are k1, k2, p1 and p2; any later ones fall through as plain table
        // values.
        if (form == FormulaForm) {
            if (index < FormulaCoefficients) {
                file.coefficients[index] = value;
                continue;
            }
        }
        // The value 5 becomes distortion 0.05 at angle 0 until spreadAngles places it.
        file.table.emplace_back(0.0, value / PercentPerFraction);
    }

    if (file.header[FormField] == PairsForm) {
        // The lookup interpolates between neighbours; equal or falling angles
        // make no table.
        if (!anglesStrictlyIncrease(file.table))
            return false;
    } else {
        spreadAngles(file.table, file.maxFieldAngle);
    }
    out = std::move(file);
    return true;
}

} // namespace

BlobCorrectionByMetrics::BlobCorrectionByMetrics(char* fileName, int imageWidth, int imageHeight)
    : imageWidth(imageWidth), imageHeight(imageHeight)
{
    loadFile(fileName);
}

BlobCorrectionByMetrics::~BlobCorrectionByMetrics() = default;

void BlobCorrectionByMetrics::loadFile(char* fileName)
{
    TableFile file;
    readTableFile(fileName, file); // an unreadable file leaves every value 0
    table = std::move(file.table);
    xShiftLeft = file.header[ShiftLeftField];
    xShiftRight = file.header[ShiftRightField];
    offsetX = file.header[OffsetXField];
    offsetY = file.header[OffsetYField];
    maxFieldAngle = file.maxFieldAngle;
    useFormula = file.useFormula;
    formulaK1 = file.coefficients[0];
    formulaK2 = file.coefficients[1];
    formulaP1 = file.coefficients[2];
    formulaP2 = file.coefficients[3];
    centre = TVector(imageWidth * 0.5 + offsetX, imageHeight * 0.5 + offsetY);
}

double BlobCorrectionByMetrics::pointToDistortion(TVector p)
{
    // The angle is measured from the unshifted image centre, while filter scales about the offset
    // centre.
    const double angle = std::fabs(Angle::pointToAngle(p.x, p.y, imageWidth, imageHeight, maxFieldAngle));
    if (table.size() < 2)
        return 0.0;
    for (size_t i = 1; i < table.size(); ++i) {
        const DistortionValue& low = table[i - 1];
        const DistortionValue& high = table[i];
        // Table (0,0), (30,0.02), (60,0.05) at 45 degrees gives 0.02 + 15/30 * 0.03 = 0.035;
        // angles at or past the last entry yield 0.
        if (high.fieldAngle > angle)
            return low.distortion + (angle - low.fieldAngle) / (high.fieldAngle - low.fieldAngle) *
                                        (high.distortion - low.distortion);
    }
    return 0.0;
}

TVector BlobCorrectionByMetrics::filter(TVector p, bool shift)
{
    if (useFormula)
        return formulaCorrect(p);
    const double distortion = pointToDistortion(p);
    // Distortion 0.035 moves a point 100 pixels from the centre to 96.5 pixels.
    TVector q = centre + (p - centre) * (1.0 - distortion);
    if (shift)
        q.x += q.x < imageWidth * 0.5 ? xShiftLeft : xShiftRight;
    return TVector(q.x, q.y);
}

TVector BlobCorrectionByMetrics::formulaCorrect(TVector p)
{
    const double dx = p.x - centre.x;
    const double dy = p.y - centre.y;
    const double r2 = dx * dx + dy * dy;
    // Brown–Conrady model: radial terms k1 and k2 work on the squared pixel distance, tangential
    // terms p1 and p2.
    const double f = 1.0 + formulaK1 * r2 + formulaK2 * r2 * r2;
    const double x = dx * f + formulaP1 * (r2 + 2.0 * dx * dx) + 2.0 * formulaP2 * dx * dy;
    const double y = dy * f + formulaP2 * (r2 + 2.0 * dy * dy) + 2.0 * formulaP1 * dx * dy;
    return TVector(centre.x + x, centre.y + y);
}
