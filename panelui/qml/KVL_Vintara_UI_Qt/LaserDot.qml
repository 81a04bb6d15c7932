import QtQuick 2.0

// One dot of the laser-alignment view with its labels and hints. screen is
// the laser screen's root (thresholds, colours, texts, debug mode).
Item {
    id: dot
    property Item screen
    property bool kvl3: true
    property int accuracy: 0
    property bool changeToGreen: false
    property bool active: false
    property bool busy: false
    property bool handIcon: false
    property bool handIconInverted: false
    property bool leftAlignInfo: false
    property bool rightAlignInfo: false
    property bool dotVisible: true
    property double intensity: 0
    property double maxIntensity: 0
    property string customDoneText: ""
    property int attachMarkerAngle: -1
    property int infoType: -1
    property string customAccuracyText: ""
    property double shift: 0

    readonly property bool done: accuracy >= screen.accuracyThreshold || (kvl3 && changeToGreen)
    readonly property color fillColor: {
        if (accuracy >= screen.accuracyThreshold)
            return (!kvl3 && screen.partial) ? screen.partialDoneColor : screen.doneColor;
        if (kvl3 && changeToGreen)
            return screen.doneColor;
        return active ? screen.activeColor : screen.inActiveColor;
    }

    function restartBusy() { busyTimer.restart(); }

    width: 40
    height: 40
    visible: dotVisible
    FadeBehavior on visible {}
    Behavior on accuracy { NumberAnimation { duration: 200 } }

    Timer { id: busyTimer; interval: 1200; repeat: false; onTriggered: dot.busy = false }

    // marker aid: a bar hanging from the centre, turned about its top
    Rectangle {
        objectName: "markerAid"
        visible: dot.kvl3 && dot.attachMarkerAngle !== -1
        FadeBehavior on visible { duration: 200 }
        x: 15
        y: 20
        width: 10
        height: 40
        color: "white"
        border.color: "black"
        border.width: 3
        transform: Rotation { origin.x: 5; origin.y: 0; angle: dot.attachMarkerAngle }
        Rectangle { x: -5; y: 0; width: 20; height: 3; color: "black" }
    }

    Rectangle {
        objectName: "dotCircle"
        anchors.fill: parent
        radius: 20
        color: dot.fillColor
        Rectangle {
            anchors.centerIn: parent; width: 10; height: 10; radius: 5; color: "white"
            visible: !dot.done
            FadeBehavior on visible { duration: 200 }
        }
        Image {
            objectName: "checkMark"; anchors.centerIn: parent; width: 20; height: 20; source: "qrc:/Res/check.png"
            visible: dot.done
            FadeBehavior on visible { duration: 200 }
        }
    }

    // labels above the dot
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.top
        anchors.bottomMargin: 20
        LoadingIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            isBlack: true
            visible: dot.accuracy > 0 && dot.busy && dot.screen.isAutoCorrect && dot.accuracy < dot.screen.accuracyThreshold
            FadeBehavior on visible { duration: 200 }
        }
        Text {
            objectName: "accuracyLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: dot.accuracy > 0 && (dot.busy || dot.done)
            FadeBehavior on visible { duration: 200 }
            font.pixelSize: 14
            text: {
                var t = dot.customDoneText !== "" ? dot.customDoneText
                        : (dot.customAccuracyText !== "" ? dot.customAccuracyText : dot.screen.accuracyText)
                          + ": " + dot.accuracy + "%";
                if (dot.kvl3 && dot.screen.isDebug)
                    t += " / shift: " + dot.shift;
                return t;
            }
        }
        Text {
            objectName: "intensityLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: dot.screen.isDebug
            FadeBehavior on visible { duration: 200 }
            font.pixelSize: 12
            text: "Intensity: " + dot.intensity + "/" + dot.maxIntensity
        }
    }

    // hand hint: the hand, and beside it the colour hint over the text
    Row {
        objectName: "handHint"
        visible: dot.handIcon
        FadeBehavior on visible { duration: 200 }
        y: dot.height + (dot.screen.isAutoCorrect ? 13.5 : 11)
        x: dot.handIconInverted ? -width : dot.width
        Image {
            objectName: "handImage"
            width: 80
            fillMode: Image.PreserveAspectFit
            source: "qrc:/Res/handleftwhite.png"
            mirror: dot.handIconInverted
        }
        Column {
            Image {
                width: 90; fillMode: Image.PreserveAspectFit; source: "qrc:/Res/bluetogreen.png"
                visible: dot.screen.isAutoCorrect
                FadeBehavior on visible { duration: 200 }
            }
            Text { objectName: "pressAndHoldLabel"; text: dot.screen.pressAndHoldText2; font.pixelSize: 12 }
        }
    }

    // gear hint
    Column {
        objectName: "gearHint"
        visible: dot.infoType >= 0 && dot.infoType <= 2
                 && !(dot.kvl3 && dot.infoType === 0 && dot.screen.isHalvorLaser && dot.screen.isLaserPosFlipped)
        FadeBehavior on visible { duration: 200 }
        anchors.horizontalCenter: parent.horizontalCenter
        y: -height - 30
        spacing: 20
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 14
            text: dot.kvl3 ? (dot.infoType === 0 ? dot.screen.verticalAlignInfoText
                              : dot.infoType === 1 ? dot.screen.horizontalAlignInfoCWText
                              : dot.screen.horizontalAlignInfoCCWText)
                           : (dot.infoType === 0 ? dot.screen.adjustGearACwText : dot.screen.adjustGearBCwText)
        }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            fillMode: Image.PreserveAspectFit
            source: dot.infoType === 2 ? "qrc:/Res/physicalalign_horizontal_CCW.png"
                                       : "qrc:/Res/physicalalign_horizontal_CW.png"
        }
    }

    // side hint
    Column {
        objectName: "sideHint"
        visible: dot.kvl3 && (dot.leftAlignInfo || dot.rightAlignInfo) && !dot.done
        FadeBehavior on visible { duration: 200 }
        anchors.horizontalCenter: parent.horizontalCenter
        y: dot.kvl3 && dot.screen.isLaserPosFlipped ? dot.height + 30 : -height - 30
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 14
            // Only the own unit's screen has side hints; the texts swap while the unit sits below.
            text: !dot.kvl3 ? "" : (dot.leftAlignInfo !== dot.screen.isLaserPosFlipped)
                                   ? dot.screen.adjustLeftText : dot.screen.adjustRightText
        }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            fillMode: Image.PreserveAspectFit
            source: dot.leftAlignInfo ? "qrc:/Res/physicalalignleft.png" : "qrc:/Res/physicalalignright.png"
        }
    }
}
