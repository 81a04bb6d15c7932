import QtQuick 2.0
import "PanelEvents.js" as Events

// Check box: sends bIndex when it becomes checked and altIndex when it becomes
// unchecked, only when both codes are set.
Row {
    id: box
    property int bIndex: -1
    property int altIndex: -1
    property string text: ""
    property bool isToggled: true
    spacing: 6

    Rectangle {
        width: 20
        height: 20
        color: box.isToggled ? "#005dc5" : "darkgray"
        border.width: 1
        border.color: "black"
        Text {
            anchors.centerIn: parent
            visible: box.isToggled
            text: "\u2714"
            color: "white"
            font.pixelSize: 14
        }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                box.isToggled = !box.isToggled;
                if (box.bIndex > 0 && box.altIndex > 0)
                    Events.send(box, box.isToggled ? box.bIndex : box.altIndex, box.text);
            }
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: box.text
        color: "black"
        font.pixelSize: 12
    }
}
