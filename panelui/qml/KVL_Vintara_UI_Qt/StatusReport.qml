import QtQuick 2.0

// A full-window problem report with the three status items and its buttons.
Rectangle {
    id: report
    property bool connectionOk: true
    property bool calibrationOk: true
    property bool disturbanceOk: true
    property bool exitLayout: false
    signal goBack()

    width: 550
    height: 550
    color: "#FF333333"
    opacity: visible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }

    Column {
        anchors.centerIn: parent
        spacing: 20
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: mainRoot.statusProblemDetectedTitle; color: "white"; font.pixelSize: 18 }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            height: items.height + 16
            color: "#33ffffff"
            radius: 5
            Column {
                id: items
                anchors.centerIn: parent
                StatusItem { icon: "qrc:/Res/isconnected_white.png"; title: mainRoot.statusConnectionTitle; ok: report.connectionOk; isStatusVisible: true }
                StatusItem { icon: "qrc:/Res/calibration2.png"; title: mainRoot.statusCalibrationTitle; ok: report.calibrationOk; isStatusVisible: report.connectionOk }
                StatusItem { icon: "qrc:/Res/diagnose2.png"; title: mainRoot.statusDisturbanceTitle; ok: report.disturbanceOk; isStatusVisible: report.calibrationOk }
            }
        }
        // Long texts shrink the buttons' row to the report's width.
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            scale: Math.min(1, (report.width - 40) / width)
            SimpleButton {
                objectName: "tryAgainBtn"
                visible: !report.exitLayout
                buttonText: mainRoot.statusTryAgainText
                bIndex: report.calibrationOk ? 0 : 1
                onPreviewPress: report.goBack()
            }
            SimpleButton {
                objectName: "exitBtn"
                visible: report.exitLayout
                buttonText: mainRoot.exitBtnText
                bIndex: 8
            }
            SimpleButton {
                objectName: "goBackBtn"
                visible: !report.exitLayout
                buttonText: mainRoot.statusGoBackText
                onPress: report.goBack()
            }
            SimpleButton {
                objectName: "helpMeBtn"
                buttonText: mainRoot.statusHelpMeText
                bIndex: 33
            }
        }
    }
}
