import QtQuick 2.0

// The text of a red bar: 10 px right of the bar, or left of it where the
// room on the right ends first; where it fits on neither side, it wraps on
// the side with more room. It keeps 10 px inside its limits (the screen's
// sides, or the middle to a neighbouring bar). Beside a bar at the bottom
// edge, its lines grow upwards.
WrappingText {
    property real barX: 0
    property real leftLimit: 0
    property real rightLimit: 0
    property bool atBottom: false
    readonly property real margin: 10
    readonly property real roomRight: rightLimit - barX - 15 - margin
    readonly property real roomLeft: barX - 10 - margin - leftLimit
    readonly property bool onRight: implicitWidth <= roomRight || (implicitWidth > roomLeft && roomRight >= roomLeft)
    maximumWidth: Math.max(0, onRight ? roomRight : roomLeft)
    // A word wider than the room breaks rather than reach past it.
    wrapMode: Text.Wrap
    horizontalAlignment: onRight ? Text.AlignLeft : Text.AlignRight
    x: onRight ? 15 : -10 - width
    y: atBottom ? Math.min(4, 21 - height) : 4
    font.pixelSize: 14
}
