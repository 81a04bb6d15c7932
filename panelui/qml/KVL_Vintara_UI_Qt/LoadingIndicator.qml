import QtQuick 2.0

// A small turning ring, white or black.
Image {
    id: indicator
    property bool isBlack: false
    width: 16
    height: 16
    source: isBlack ? "qrc:/Res/loading_black.png" : "qrc:/Res/loading.png"
    smooth: true
    RotationAnimation on rotation {
        running: indicator.visible
        loops: Animation.Infinite
        from: 0
        to: 360
        duration: 900
    }
}
