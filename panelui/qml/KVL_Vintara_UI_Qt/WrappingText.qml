import QtQuick 2.0

// A text as wide as it needs, up to maximumWidth; a longer one wraps at word
// boundaries and keeps its size.
Text {
    property real maximumWidth: implicitWidth
    width: Math.min(implicitWidth, maximumWidth)
    wrapMode: Text.WordWrap
}
