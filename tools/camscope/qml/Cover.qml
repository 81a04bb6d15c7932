import QtQuick 2.0

// A cover over the whole screen with two white centred lines.
Rectangle {
    property alias line1: first.text
    property alias line2: second.text
    property int size1: 24
    property int size2: 24

    anchors.fill: parent
    color: "#FF555555"

    MouseArea { anchors.fill: parent }  // the screen below takes no clicks
    Column {
        anchors.centerIn: parent
        spacing: 6
        Text { id: first; color: "white"; font.pixelSize: size1; anchors.horizontalCenter: parent.horizontalCenter }
        Text { id: second; color: "white"; font.pixelSize: size2; anchors.horizontalCenter: parent.horizontalCenter }
    }
}
