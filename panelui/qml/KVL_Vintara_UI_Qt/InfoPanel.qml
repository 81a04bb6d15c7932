import QtQuick 2.0

// A full-window panel with a title, a text and a "Go to calibration" button.
Rectangle {
    id: panel
    property string title: ""
    property string text: ""
    signal goToCalibration()
    anchors.centerIn: parent
    width: parent.width
    height: parent.height
    color: "#FF333333"
    visible: false
    opacity: visible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }

    Column {
        anchors.centerIn: parent
        spacing: 20
        Text { anchors.horizontalCenter: parent.horizontalCenter; width: panel.width - 20; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap; text: panel.title; color: "white"; font.pixelSize: 16 }
        Text { anchors.horizontalCenter: parent.horizontalCenter; width: panel.width - 20; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap; text: panel.text; color: "white"; font.pixelSize: 12 }
        SimpleButton {
            objectName: "goToCalibrationBtn"
            anchors.horizontalCenter: parent.horizontalCenter
            minimumWidth: 160
            buttonText: mainRoot.goToCalibrationText
            bIndex: 4
            onPress: panel.goToCalibration()
        }
    }
}
