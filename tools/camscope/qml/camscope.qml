import QtQuick 2.0
import com.kvl 1.0

Rectangle {
    id: root
    property color bCol: "#FF555555"
    property color textFieldCol: "#55FFFFFF"
    property color btnCol: "#CCFFFFFF"
    property color altBtnCol: "#99FFFFFF"
    property int fps: 0
    property int dfps: 0
    property int datalen: 0
    property int hblank: 0
    property int imageCount: 0
    property int uiMargin: 7
    property bool lowSpeed: false

    implicitWidth: Math.max(640, toolRow.width + 20)
    implicitHeight: Math.max(480, toolBar.height + imageArea.height)
    color: bCol

    function updateImage() {
        imageCount = imageCount + 1
        image.source = "image://img/" + imageCount
        pipe.onImageDrawingFinished()
    }
    function initViewer() {
        connectingCover.visible = false
        if (!pipe.isSensor())
            notConnectedCover.visible = true
        else
            exposureField.setText("" + pipe.getStartExposure())
    }
    function showSensorBlocked() {
        connectingCover.visible = false
        notConnectedCover.visible = false
        blockedCover.visible = true
    }

    Pipe { id: pipe; objectName: "pipe" }

    Rectangle {
        id: toolBar
        objectName: "toolBar"
        width: parent.width
        height: 90
        color: bCol

        Row {
            id: toolRow
            x: 10
            spacing: 10
            anchors.verticalCenter: parent.verticalCenter

            Column {
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    spacing: 5
                    CamButton {
                        objectName: "increment"
                        text: "\u002B"; fontSize: 20; width: 30; radius: 15
                        normalColor: btnCol; hoverColor: altBtnCol
                        onClicked: exposureField.input.text = "" + pipe.incrementExposure()
                    }
                    CamButton {
                        objectName: "decrement"
                        text: "\u2212"; fontSize: 20; width: 30; radius: 15
                        normalColor: btnCol; hoverColor: altBtnCol
                        onClicked: exposureField.input.text = "" + pipe.decrementExposure()
                    }
                }
                Row {
                    spacing: 5
                    NumberField { id: exposureField; objectName: "exposure"; placeholder: "Exposure"; color: textFieldCol }
                    CamButton {
                        objectName: "set"
                        text: "set"; normalColor: btnCol; hoverColor: altBtnCol
                        onClicked: pipe.setExposure(parseInt("0" + exposureField.getText(), 10))
                    }
                }
            }
            Rectangle { width: 1; height: 70; color: "black"; anchors.verticalCenter: parent.verticalCenter }
            CamButton {
                text: "IR Filter"; normalColor: btnCol; hoverColor: altBtnCol
                anchors.verticalCenter: parent.verticalCenter
                onClicked: pipe.switchFilter(true)
            }
            CamButton {
                text: "Visible Filter"; normalColor: btnCol; hoverColor: altBtnCol
                anchors.verticalCenter: parent.verticalCenter
                onClicked: pipe.switchFilter(false)
            }
            Rectangle { width: 1; height: 70; color: "black"; anchors.verticalCenter: parent.verticalCenter }
            Grid {
                columns: 2
                spacing: 5
                anchors.verticalCenter: parent.verticalCenter
                NumberField { id: startXField; placeholder: "Start X"; color: textFieldCol; Component.onCompleted: setText("0") }
                NumberField { id: startYField; placeholder: "Start Y"; color: textFieldCol; Component.onCompleted: setText("0") }
                NumberField { id: widthField; placeholder: "Width"; color: textFieldCol; Component.onCompleted: setText("640") }
                NumberField { id: heightField; placeholder: "Height"; color: textFieldCol; Component.onCompleted: setText("480") }
            }
            Column {
                spacing: 5
                anchors.verticalCenter: parent.verticalCenter
                CamButton {
                    text: "Set Window"; normalColor: btnCol; hoverColor: altBtnCol
                    onClicked: pipe.setWindow(parseInt("0" + startXField.getText(), 10),
                                              parseInt("0" + startYField.getText(), 10),
                                              parseInt("0" + widthField.getText(), 10),
                                              parseInt("0" + heightField.getText(), 10))
                }
                CamButton {
                    objectName: "speed"
                    text: root.lowSpeed ? "Set Full Speed" : "Set Low Speed"
                    normalColor: btnCol; hoverColor: altBtnCol
                    onClicked: {
                        pipe.setRobustMode(root.lowSpeed ? 0 : 2)
                        root.lowSpeed = !root.lowSpeed
                    }
                }
            }
            Rectangle { width: 1; height: 70; color: "black"; anchors.verticalCenter: parent.verticalCenter }
            Column {
                // As wide as the widest numbers the statistics can show, so
                // that the tool bar keeps its width while they change.
                width: widestStatistic.implicitWidth
                anchors.verticalCenter: parent.verticalCenter
                Text { id: widestStatistic; visible: false; text: "Data: 4294967295"; font.pixelSize: 12; font.family: "Helvetica Neue" }
                Text { text: "FPS: " + fps; font.pixelSize: 12; font.family: "Helvetica Neue"; color: btnCol }
                Text { text: "D-FPS: " + dfps; font.pixelSize: 12; font.family: "Helvetica Neue"; color: btnCol }
                Text { text: "H-Blank: " + hblank; font.pixelSize: 12; font.family: "Helvetica Neue"; color: btnCol }
                Text { text: "Data: " + datalen; font.pixelSize: 12; font.family: "Helvetica Neue"; color: btnCol }
            }
        }
    }

    Rectangle {
        id: imageArea
        anchors.top: toolBar.bottom
        width: image.width
        height: image.height
        color: "green"
        Image {
            id: image
            objectName: "image"
            source: "image://img/0"
            cache: false
        }
    }

    Cover { id: connectingCover; objectName: "connecting"; line1: "Connecting to sensor."; line2: "Please wait..." }
    Cover { id: notConnectedCover; objectName: "notConnected"; visible: false; line1: "No sensor connected."; line2: "Connect and restart the viewer." }
    Cover { id: blockedCover; objectName: "blocked"; visible: false; line1: "Sensor is being used"; line2: "Close other apps using the sensor and try again"; size2: 21 }
}
