#pragma once

#include <QList>
#include <QObject>
#include <QString>

// One displayed blob of the troubleshooting page or one dot of the
// laser-alignment view. A field that a writer does not set stays zero.
struct Blob2 {
    int x = 0, y = 0;
    int width = 0, height = 0;
    int id = 0;
    double angle1 = 0, angle2 = 0;
    double intensity = 0;
    int area = 0;
    int accuracy = 0;
    bool changeToGreen = false, active = false, busy = false, handIcon = false,
         handIconInverted = false, leftAlignInfo = false, rightAlignInfo = false,
         visible = false;
    double debugX = 0, debugY = 0, debugX2 = 0, debugY2 = 0, maxIntensity = 0;
    QString customDoneText;
    int attachMarkerAngle = 0, infoType = 0;
    QString customAccuracyText;
};

// An ordered list of Blob2 records plus a sensor id, read by QML by index.
// The getters answer zero, false or an empty text for an index outside the list.
class BlobContainer : public QObject {
    Q_OBJECT
public:
    explicit BlobContainer(QObject* parent = nullptr);

    Q_INVOKABLE int getX(int i) const;
    Q_INVOKABLE int getY(int i) const;
    Q_INVOKABLE int getWidth(int i) const;
    Q_INVOKABLE int getHeight(int i) const;
    Q_INVOKABLE int getId(int i) const;
    Q_INVOKABLE double getAngle1(int i) const;
    Q_INVOKABLE double getAngle2(int i) const;
    Q_INVOKABLE double getIntensity(int i) const;
    Q_INVOKABLE int getArea(int i) const;
    Q_INVOKABLE int length() const;
    Q_INVOKABLE int getSensorID() const;
    Q_INVOKABLE int getAccuracy(int i) const;
    Q_INVOKABLE bool getChangeToGreen(int i) const;
    Q_INVOKABLE bool isActive(int i) const;
    Q_INVOKABLE bool isBusy(int i) const;
    Q_INVOKABLE bool isHandIcon(int i) const;
    Q_INVOKABLE bool isHandIconInverted(int i) const;
    Q_INVOKABLE bool isLeftAlignInfo(int i) const;
    Q_INVOKABLE bool isRightAlignInfo(int i) const;
    Q_INVOKABLE bool isVisible(int i) const;
    Q_INVOKABLE double getDebugX(int i) const;
    Q_INVOKABLE double getDebugY(int i) const;
    Q_INVOKABLE double getDebugX2(int i) const;
    Q_INVOKABLE double getDebugY2(int i) const;
    Q_INVOKABLE double getMaxIntensity(int i) const;
    Q_INVOKABLE QString getCustomDoneText(int i) const;
    Q_INVOKABLE int getAttachMarkerAngle(int i) const;
    Q_INVOKABLE int getInfoType(int i) const;
    Q_INVOKABLE QString getCustomAccuracyText(int i) const;

    void clear();
    void add(const Blob2& blob);
    // The record at i for the library to change in place, or null outside the list.
    Blob2* record(int i);

    QList<Blob2> records;
    int sensorID = 0;

private:
    const Blob2& at(int i) const;
};
