import QtQuick 2.0
import QtQuick.Window 2.2
import com.kvl 1.0

// Full-screen crosshair for a manual calibration with the stylus.
Rectangle {
    id: calibRoot
    width: 640
    height: 480
    color: "white"
    focus: true

    property string calibText1: "Press briefly on the red dot with Stylus (No Finger) to calibrate (see top left)"
    property string calibText2: "Press [ESC] to cancel calibration"
    property string calibText3: "Press [b] to undo last point"
    // The host gives the target and the screen width in screen pixels; Qt lays
    // out a scaled screen in logical pixels.
    readonly property real pixelRatio: Screen.devicePixelRatio

    Pipe { id: pipe; objectName: "pipe" }
    function onButtonEvent(id, str) { pipe.onButtonClickedEvent(id, str === undefined ? "" : str); }

    Keys.onPressed: {
        if (event.key === Qt.Key_Escape) {
            onButtonEvent(9, "");
            event.accepted = true;
        } else if (event.key === Qt.Key_B) {
            onButtonEvent(10, "");
            event.accepted = true;
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 6
        WrappingText { anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: calibRoot.width - 40; horizontalAlignment: Text.AlignHCenter; text: calibRoot.calibText1; font.pixelSize: 14 }
        WrappingText { anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: calibRoot.width - 40; horizontalAlignment: Text.AlignHCenter; text: calibRoot.calibText2; font.pixelSize: 14 }
        WrappingText { anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: calibRoot.width - 40; horizontalAlignment: Text.AlignHCenter; text: calibRoot.calibText3; font.pixelSize: 14 }
    }

    Rectangle {
        id: crosshair
        objectName: "crosshair"
        property double ratioSize: 1
        property int posx: 0
        property int posy: 0
        width: 34 * ratioSize / calibRoot.pixelRatio
        height: width
        radius: width / 2
        color: "white"
        border.color: "grey"
        border.width: 5 * ratioSize / calibRoot.pixelRatio
        x: posx / calibRoot.pixelRatio - width / 2
        y: posy / calibRoot.pixelRatio - height / 2
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }
        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }
        Rectangle {
            anchors.centerIn: parent
            width: 8 / calibRoot.pixelRatio
            height: width
            radius: width / 2
            color: "red"
        }
    }
}
