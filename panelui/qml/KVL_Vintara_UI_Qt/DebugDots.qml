import QtQuick 2.0

// Debug marks of the laser view: the reference position of each dot (red, in
// a circle of the debug radius) and its measured position (purple).
Item {
    id: debugDots
    property Item screen
    property alias redDots: red
    property alias purpleDots: purple
    property int count: 0
    anchors.fill: parent
    visible: screen.isDebug
    FadeBehavior on visible { duration: 200 }

    Repeater {
        id: red
        model: debugDots.count
        Item {
            width: 10
            height: 10
            Rectangle { anchors.fill: parent; radius: 5; color: "red" }
            Rectangle {
                anchors.centerIn: parent
                width: 2 * debugDots.screen.debugRadius / debugDots.screen.pixelRatio
                height: width
                radius: width / 2
                color: "transparent"
                border.color: "red"
            }
        }
    }
    Repeater {
        id: purple
        model: debugDots.count
        Rectangle {
            width: 10
            height: 10
            radius: 5
            color: "purple"
            Behavior on x { NumberAnimation { duration: 50 } }
            Behavior on y { NumberAnimation { duration: 50 } }
        }
    }
}
