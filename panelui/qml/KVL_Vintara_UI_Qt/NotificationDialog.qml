import QtQuick 2.0
import com.kvl 1.0

// A small dialog with a text, an OK button and an optional Cancel button.
Rectangle {
    id: dialogRoot
    width: 520
    height: 100
    color: "#FF333333"

    property string nText: ""
    // The window's height that holds the whole text: a long one takes more
    // lines than the 100 px of a short one leave room for.
    readonly property real neededHeight: Math.max(100, message.height + 30 + 30 + 20)

    Pipe { id: pipe; objectName: "pipe" }
    // The dialog's buttons send their codes without a text.
    function onButtonEvent(id) { pipe.onButtonClickedEvent(id, ""); }
    function showCancelButton() { cancelBtn.visible = true; }
    function hideCancelButton() { cancelBtn.visible = false; }

    Column {
        anchors.centerIn: parent
        spacing: 30
        Text {
            id: message
            objectName: "nText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: dialogRoot.width - 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: dialogRoot.nText
            color: "white"
            font.pixelSize: 12
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 90
            SimpleButton { objectName: "okBtn"; buttonText: "OK"; bIndex: 8 }
            SimpleButton { id: cancelBtn; objectName: "cancelBtn"; buttonText: "Cancel"; bIndex: 35; visible: false }
        }
    }
}
