import QtQuick 2.0

// A status-bar label: icon and text for the active state, others for the inactive one.
Row {
    id: label
    property bool isActive: false
    property url statusIcon: ""
    property url altStatusIcon: ""
    property string statusText: ""
    property string altStatusText: ""
    signal clicked()
    spacing: 4
    height: 20

    Image {
        width: 20
        height: 20
        smooth: true
        source: label.isActive ? label.statusIcon : label.altStatusIcon
        visible: source != ""
    }
    Text {
        objectName: "statusLabelText"
        anchors.verticalCenter: parent.verticalCenter
        font.family: "Arial"
        font.pixelSize: 12
        color: "white"
        text: label.isActive ? label.statusText : label.altStatusText
    }
}
