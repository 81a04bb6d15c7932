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
    // How far down the text of the line at the top edge reaches; 0 while
    // hidden or at the bottom edge.
    readonly property real textBottom: visible && !atBottom ? y + barText.y + barText.height : 0
    FadeBehavior on visible {}
    Rectangle { width: 5; height: 25; color: "red" }
    BarText { id: barText; text: line.text; barX: line.x; rightLimit: line.parent.width; atBottom: line.atBottom }
}
