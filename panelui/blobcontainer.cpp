/*
 * Stores Blob2 records in insertion order and serves them to QML one field per call. Every getter
 * goes through at(), which answers a shared default-built record for any index outside the list,
 * so a stale or negative index reads as zero, false or empty text. record() makes the same bounds
 * check but answers null, and C++ writers use it to change a record in place. clear() and add()
 * rebuild the list, and writers set sensorID directly on the public field.
 */
#include "blobcontainer.h"

BlobContainer::BlobContainer(QObject* parent) : QObject(parent) {}

const Blob2& BlobContainer::at(int i) const
{
    // Built once and never written, so its fields keep their zero defaults. For example, getX(5)
    // on a three-record list returns 0.
    static const Blob2 none{};
    return (i >= 0 && i < records.size()) ? records[i] : none;
}

Blob2* BlobContainer::record(int i)
{
    // clear() destroys the records, so a pointer from here must not be kept past the next clear().
    return (i >= 0 && i < records.size()) ? &records[i] : nullptr;
}

void BlobContainer::clear() { records.clear(); }
void BlobContainer::add(const Blob2& blob) { records.append(blob); }

int BlobContainer::getX(int i) const { return at(i).x; }
int BlobContainer::getY(int i) const { return at(i).y; }
int BlobContainer::getWidth(int i) const { return at(i).width; }
int BlobContainer::getHeight(int i) const { return at(i).height; }
int BlobContainer::getId(int i) const { return at(i).id; }
double BlobContainer::getAngle1(int i) const { return at(i).angle1; }
double BlobContainer::getAngle2(int i) const { return at(i).angle2; }
double BlobContainer::getIntensity(int i) const { return at(i).intensity; }
int BlobContainer::getArea(int i) const { return at(i).area; }
// Gives the bound of the index range that the getters treat as inside the list: valid indices run
// from 0 to length() - 1.
int BlobContainer::length() const { return records.size(); }
int BlobContainer::getSensorID() const { return sensorID; }
int BlobContainer::getAccuracy(int i) const { return at(i).accuracy; }
bool BlobContainer::getChangeToGreen(int i) const { return at(i).changeToGreen; }
bool BlobContainer::isActive(int i) const { return at(i).active; }
bool BlobContainer::isBusy(int i) const { return at(i).busy; }
bool BlobContainer::isHandIcon(int i) const { return at(i).handIcon; }
bool BlobContainer::isHandIconInverted(int i) const { return at(i).handIconInverted; }
bool BlobContainer::isLeftAlignInfo(int i) const { return at(i).leftAlignInfo; }
bool BlobContainer::isRightAlignInfo(int i) const { return at(i).rightAlignInfo; }
bool BlobContainer::isVisible(int i) const { return at(i).visible; }
double BlobContainer::getDebugX(int i) const { return at(i).debugX; }
double BlobContainer::getDebugY(int i) const { return at(i).debugY; }
double BlobContainer::getDebugX2(int i) const { return at(i).debugX2; }
double BlobContainer::getDebugY2(int i) const { return at(i).debugY2; }
double BlobContainer::getMaxIntensity(int i) const { return at(i).maxIntensity; }
QString BlobContainer::getCustomDoneText(int i) const { return at(i).customDoneText; }
int BlobContainer::getAttachMarkerAngle(int i) const { return at(i).attachMarkerAngle; }
int BlobContainer::getInfoType(int i) const { return at(i).infoType; }
QString BlobContainer::getCustomAccuracyText(int i) const { return at(i).customAccuracyText; }
