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
    BarText { text: line.text; barX: line.x; rightLimit: line.parent.width; atBottom: line.atBottom }
}
