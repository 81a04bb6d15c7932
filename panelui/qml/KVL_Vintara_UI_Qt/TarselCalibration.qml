import QtQuick 2.0
import com.kvl 1.0

// Full-screen view that names the accessory calibration point to press.
Rectangle {
    id: tarselRoot
    width: 800
    height: 600
    color: "white"
    focus: true

    property string pressPointText: "Press the following Tarsel calibration point (see red dots in corners):"
    property string crosshairNoText: "1"

    Pipe { id: pipe; objectName: "pipe" }
    function onButtonEvent(id, str) { pipe.onButtonClickedEvent(id, str === undefined ? "" : str); }
    function play() {}
    function stop() {}

    Keys.onPressed: {
        if (event.key === Qt.Key_Escape) {
            onButtonEvent(15, "");
            event.accepted = true;
        } else if (event.key === Qt.Key_B) {
            onButtonEvent(14, "");
            event.accepted = true;
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 30
        WrappingText { anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: tarselRoot.width - 40; horizontalAlignment: Text.AlignHCenter; text: tarselRoot.pressPointText; font.pixelSize: 14 }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 80
            height: 80
            radius: 40
            color: "white"
            border.color: "grey"
            border.width: 10
            Text { objectName: "crosshairNo"; anchors.centerIn: parent; text: tarselRoot.crosshairNoText; font.pixelSize: 26 }
        }
    }
}
