import QtQuick 2.0

// White cover asking the user to clear the surface, with Retry and Cancel.
Rectangle {
    id: overlay
    property Item screen
    anchors.fill: parent
    color: "white"
    visible: false
    FadeBehavior on visible { duration: 200 }
    MouseArea { anchors.fill: parent }
    Column {
        anchors.centerIn: parent
        spacing: 20
        WrappingText { anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: overlay.screen.textWidthLimit; horizontalAlignment: Text.AlignHCenter; text: overlay.screen.disturbanceFound; font.pixelSize: 18 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            SimpleButton { objectName: "retryBtn"; buttonText: overlay.screen.retryBtnText; bIndex: 5011 }
            SimpleButton { objectName: "disturbanceCancelBtn"; buttonText: overlay.screen.cancelBtnText; bIndex: 5000 }
        }
    }
}
