import QtQuick 2.0

// A red bar at the centre of the top or bottom edge with its text.
Item {
    id: line
    property string text: ""
    property bool atBottom: false
    anchors.horizontalCenter: parent.horizontalCenter
    width: 5
    height: 25
    y: atBottom ? parent.height - 25 : 0
    FadeBehavior on visible {}
    Rectangle { width: 5; height: 25; color: "red" }
    // 10 px right of the bar, or left of it where the screen ends first.
    Text {
        x: line.x + 15 + implicitWidth <= line.parent.width ? 15 : -10 - implicitWidth
        y: 4
        text: line.text
        font.pixelSize: 14
    }
}
