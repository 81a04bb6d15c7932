import QtQuick 2.0

// A text button: 30 px high, the text plus 10 px wide.
Rectangle {
    id: button
    property alias text: label.text
    property int fontSize: 14
    property color normalColor: "#CCFFFFFF"
    property color hoverColor: "#99FFFFFF"
    signal clicked()

    height: 30
    width: label.implicitWidth + 10
    radius: 5
    color: mouse.containsMouse ? hoverColor : normalColor

    Text {
        id: label
        anchors.centerIn: parent
        font.pixelSize: button.fontSize
        font.family: "Helvetica Neue"
        color: "black"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
