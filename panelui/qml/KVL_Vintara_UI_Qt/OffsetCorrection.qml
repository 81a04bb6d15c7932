import QtQuick 2.0
import com.kvl 1.0

// Full-screen view that reports every click position to the host.
Rectangle {
    id: offsetRoot
    width: 640
    height: 480
    color: "white"
    focus: true

    property bool isLoading: true
    property string calibText1: "Windows 8 or greater checking and correcting any offset due to resolution settings"

    Pipe { id: pipe; objectName: "pipe" }
    function onButtonEvent(id, str) { pipe.onButtonClickedEvent(id, str === undefined ? "" : str); }
    function hitTest(x, y) { pipe.onMouseClickedEvent(x, y); }

    // The view hands every click to hitTest() in screen pixels; the area takes
    // the presses.
    MouseArea { anchors.fill: parent }
    Rectangle {
        objectName: "loadingCover"
        anchors.fill: parent
        color: "white"
        opacity: offsetRoot.isLoading ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }
        LoadingIndicator { anchors.centerIn: parent; isBlack: true }
    }
}
