import QtQuick 2.0
import "PanelEvents.js" as Events

// Radio button: checks itself on every click and sends bIndex with its text.
// With unToggleOthers it first clears its sibling radio buttons.
Row {
    id: radio
    objectName: "togglebtn"
    property int bIndex: -1
    property string text: ""
    property bool unToggleOthers: false
    property bool checked: false
    property color textColor: "black"
    signal toggled()
    spacing: 6

    function click() {
        if (radio.unToggleOthers) {
            var siblings = radio.parent.children;
            for (var i = 0; i < siblings.length; ++i)
                if (siblings[i].objectName === "togglebtn")
                    siblings[i].checked = false;
        }
        radio.checked = true;
        radio.toggled();
        if (radio.bIndex > 0)
            Events.send(radio, radio.bIndex, radio.text);
    }

    Rectangle {
        width: 20
        height: 20
        color: radio.checked ? "#005dc5" : "darkgray"
        border.width: 1
        border.color: "black"
        Text {
            anchors.centerIn: parent
            visible: radio.checked
            text: "\u25CF"
            color: "white"
            font.pixelSize: 12
        }
        MouseArea {
            anchors.fill: parent
            onClicked: radio.click()
        }
    }
    Text {
        objectName: "radioLabel"
        anchors.verticalCenter: parent.verticalCenter
        text: radio.text
        color: radio.textColor
        font.pixelSize: 12
    }
}
