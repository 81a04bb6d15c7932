import QtQuick 2.0

// The last step of the wizard: the user moves a finger over a row of dots,
// which fade as they are traced.
Rectangle {
    id: tracing
    property Item screen
    property int dotWidth: 30
    property bool allTraced: false
    property string allDotsTracedText: "Congratulations! All dots could be traced!"
    property string moveFingerText: "Move your finger over all dots until they disappear."
    property string escalateText1: "If they don't disappear, try again by starting over the full alignment."
    property string escalateText2: "If they still don't disappear, use 'light absorber' sticks or check for obstacles on or around the surface (see 'Troubleshooting' view)."
    // Texts keep 20 px from the screen's sides; a longer one wraps.
    readonly property real textWidthLimit: width - 40
    anchors.fill: parent
    color: "white"
    FadeBehavior on visible { duration: 200 }

    function reset() {
        for (var i = 0; i < row.children.length; ++i) {
            if (row.children[i].objectName === "traceDot") {
                row.children[i].traced = false;
            }
        }
        allTraced = false;
    }
    function traceAt(x, y) {
        var all = true;
        for (var i = 0; i < traceDots.count; ++i) {
            var d = traceDots.itemAt(i);
            var p = d.mapFromItem(tracing, x, y);
            if (p.x >= 0 && p.y >= 0 && p.x <= d.width && p.y <= d.height)
                d.traced = true;
            all = all && d.traced;
        }
        if (all && traceDots.count > 0)
            allTraced = true;
    }

    MouseArea {
        anchors.fill: parent
        // Only a moving finger traces: a press alone marks nothing.
        onPositionChanged: if (pressed) tracing.traceAt(mouse.x, mouse.y)
    }

    Column {
        anchors.centerIn: parent
        spacing: 16
        InfoImageBox { anchors.horizontalCenter: parent.horizontalCenter; visible: !tracing.allTraced; image: "qrc:/Res/dottracing3.png" }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: tracing.allTraced
            FadeBehavior on visible {}
            width: 72; height: 72; radius: 36
            color: tracing.screen.doneColor
            Image { anchors.centerIn: parent; width: 20; height: 20; source: "qrc:/Res/check.png" }
        }
        WrappingText {
            objectName: "tracingText"
            anchors.horizontalCenter: parent.horizontalCenter
            maximumWidth: tracing.textWidthLimit
            horizontalAlignment: Text.AlignHCenter
            text: tracing.allTraced ? tracing.allDotsTracedText : tracing.moveFingerText
            font.pixelSize: 22
        }
        WrappingText { objectName: "escalateText1"; anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: tracing.textWidthLimit; horizontalAlignment: Text.AlignHCenter; visible: !tracing.allTraced; text: tracing.escalateText1; font.pixelSize: 16; FadeBehavior on visible {} }
        WrappingText { objectName: "escalateText2"; anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: tracing.textWidthLimit; horizontalAlignment: Text.AlignHCenter; visible: !tracing.allTraced; text: tracing.escalateText2; font.pixelSize: 16; FadeBehavior on visible {} }
        SimpleButton {
            objectName: "tracingFinishBtn"
            anchors.horizontalCenter: parent.horizontalCenter
            buttonText: "Finish Alignment"
            bIndex: 5000
            onPress: { tracing.visible = false; tracing.reset(); }
        }
    }

    Row {
        id: row
        objectName: "traceRow"
        anchors.horizontalCenter: parent.horizontalCenter
        y: tracing.screen.isLaserPosFlipped ? 5 : tracing.height - tracing.dotWidth - 5
        spacing: 10
        Repeater {
            id: traceDots
            model: Math.floor(tracing.width / 40)
            Rectangle {
                objectName: "traceDot"
                property bool traced: false
                width: tracing.dotWidth
                height: tracing.dotWidth
                radius: width / 2
                color: tracing.screen.activeColor
                opacity: traced ? 0.1 : 1
            }
        }
    }
}
