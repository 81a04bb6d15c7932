import QtQuick 2.0
import "PanelEvents.js" as Events

// Push button: sends altBIndex while untoggled and bIndex while toggled, with
// buttonText as its text. It is as wide as minimumWidth (its text's width and
// 30 px, but at least 100, unless a screen gives its own), and wider when its
// text needs more room, so that the whole text stays inside.
Rectangle {
    id: button
    property string buttonText: ""
    property string altButtonText: ""
    property int bIndex: -1
    property int altBIndex: -1
    property bool isToggle: false
    property bool toggled: false
    property int fontSize: 12
    property real minimumWidth: Math.max(100, label.implicitWidth + 30)
    readonly property int textMargin: 6
    signal press()
    signal previewPress()

    height: 30
    radius: 3
    width: Math.max(minimumWidth, label.implicitWidth + 2 * textMargin)
    border.width: 1
    border.color: "#404040"
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#f1f1f1" }
        GradientStop { position: 1.0; color: "#c6c6c6" }
    }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "#005dc5"
        opacity: mouse.pressed ? 0.4 : 0
    }
    Text {
        id: label
        objectName: "buttonLabel"
        anchors.centerIn: parent
        font.family: "Tahoma"
        font.pixelSize: button.fontSize
        text: button.toggled ? button.altButtonText : button.buttonText
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: {
            if (button.altBIndex < 0)
                button.altBIndex = button.bIndex;
            if (button.isToggle)
                button.toggled = !button.toggled;
            console.debug(button.bIndex + " pressed.");
            button.previewPress();
            Events.send(button, button.toggled ? button.bIndex : button.altBIndex, button.buttonText);
            button.press();
        }
    }
}
