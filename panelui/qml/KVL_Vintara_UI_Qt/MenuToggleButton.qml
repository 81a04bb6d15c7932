import QtQuick 2.0
import "PanelEvents.js" as Events

// Menu button of the main window: opens its page and sends its code.
Rectangle {
    id: button
    property int bIndex: -1
    property Item referencedTo: null
    property bool active: false
    property url image: ""

    width: 50
    height: 50
    color: active ? "black" : "transparent"
    border.width: 1
    border.color: "black"

    Image {
        anchors.centerIn: parent
        width: 27
        height: 27
        source: button.image
        smooth: true
    }
    MouseArea {
        anchors.fill: parent
        onClicked: {
            mainRoot.unToggleAllButtonsAndContent();
            if (button.referencedTo) {
                button.referencedTo.open();
                button.active = true;
            }
            console.debug(button.bIndex + " pressed.");
            Events.send(button, button.bIndex, "");
        }
    }
}
