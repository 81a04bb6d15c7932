import QtQuick 2.0

// One line of a problem report: icon, title and, when shown, OK or failed.
Item {
    id: item
    property url icon: ""
    property string title: ""
    property bool ok: false
    property bool isStatusVisible: true
    width: 300
    height: 36

    Image { id: itemIcon; x: 8; anchors.verticalCenter: parent.verticalCenter; width: 28; height: 28; source: item.icon; smooth: true }
    Text {
        anchors.left: itemIcon.right
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: item.title
        color: "white"
        font.pixelSize: 14
    }
    Image {
        objectName: "statusMark"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        visible: item.isStatusVisible
        source: item.ok ? "qrc:/Res/check_green.png" : "qrc:/Res/fail.png"
    }
}
