import QtQuick 2.0

// A status-bar label: icon and text for the active state, others for the
// inactive one. A text wider than textRoom is shortened with an ellipsis.
Row {
    id: label
    property bool isActive: false
    property url statusIcon: ""
    property url altStatusIcon: ""
    property string statusText: ""
    property string altStatusText: ""
    property real textRoom: Number.POSITIVE_INFINITY
    // What the label takes besides its text, and its text's own width.
    readonly property real iconWidth: icon.visible ? icon.width + spacing : 0
    readonly property real naturalTextWidth: labelText.implicitWidth
    signal clicked()
    spacing: 4
    height: 20

    Image {
        id: icon
        width: 20
        height: 20
        smooth: true
        source: label.isActive ? label.statusIcon : label.altStatusIcon
        visible: source != ""
    }
    Text {
        id: labelText
        objectName: "statusLabelText"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, label.textRoom)
        elide: Text.ElideRight
        font.family: "Arial"
        font.pixelSize: 12
        color: "white"
        text: label.isActive ? label.statusText : label.altStatusText
    }
}
