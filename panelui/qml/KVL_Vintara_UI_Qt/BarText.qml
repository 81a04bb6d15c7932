import QtQuick 2.0

// The text of a red bar: 10 px right of the bar, or left of it where the
// room on the right ends first; where it fits on neither side, it wraps on
// the side with more room. It keeps 10 px inside its limits (the screen's
// sides, or the middle to a neighbouring bar). Beside a bar at the bottom
// edge, its lines grow upwards.
WrappingText {
    id: barText
    property real barX: 0
    property real leftLimit: 0
    property real rightLimit: 0
    property bool atBottom: false
    readonly property real margin: 10
    readonly property real roomRight: rightLimit - barX - 15 - margin
    readonly property real roomLeft: barX - 10 - margin - leftLimit
    // The side is picked by the text's width on one line, measured by a
    // hidden text: when this text's own width picked it, a change of side
    // made while the text laid itself out left it as one line wider than its
    // new room.
    readonly property real oneLineWidth: oneLine.implicitWidth
    readonly property bool onRight: oneLineWidth <= roomRight || (oneLineWidth > roomLeft && roomRight >= roomLeft)
    maximumWidth: Math.max(0, onRight ? roomRight : roomLeft)
    // A word wider than the room breaks rather than reach past it.
    wrapMode: Text.Wrap
    horizontalAlignment: onRight ? Text.AlignLeft : Text.AlignRight
    x: onRight ? 15 : -10 - width
    y: atBottom ? Math.min(4, 21 - height) : 4
    font.pixelSize: 14

    Text {
        id: oneLine
        visible: false
        text: barText.text
        font: barText.font
    }
}
