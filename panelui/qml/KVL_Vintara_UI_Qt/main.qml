import QtQuick 2.0
import com.kvl 1.0

// The main window's screen: status bar, menu column, the calibration,
// accessory and troubleshooting pages, and full-window panels.
Rectangle {
    id: mainRoot
    width: 550
    height: 550
    color: "#FF333333"
    focus: true

    property int numConnected: 0
    property string version: ""

    // Panels
    property string calibrateFirstTitle: "Vintara is not yet calibrated"
    property string calibrateFirstText: "Please calibrate Vintara first, then continue with Tarsel calibration"
    property string deviceDisconnected: "Device disconnected! Trying to reconnect..."
    property string goToCalibrationText: "Go to calibration"
    property string exitBtnText: "Exit"
    property string ambientLightTooStrongTitle: "Ambient light too strong"
    property string ambientLightTooStrongText: "Touch Mode might function incorrectly. Stylus mode is activated. You can switch back manually."
    // Status bar
    property string connectedText: "Connected"
    property string notConnectedText: "Disconnected"
    property string calibratedText: "Calibrated"
    property string notCalibratedText: "Not Calibrated"
    property string tarselCalibratedText: "Tarsel calibrated"
    property string tarselNotCalibratedText: "Tarsel not calibrated"
    property string signalText: "signal"
    property string altSignalText: ""
    property string updateText: "Click to Update"
    // Updates
    property string updateDownloadInfoText: "Downloading updates."
    property string cancelUpdateText: "Cancel"
    property string applyUpdateInfoText: "Click to Apply updates. Application will restart automatically."
    property string failedUpdateInfoText: "Downloading updates failed, Try some other time."
    property string failedUpdateBtnText: "OK"
    property string applyUpdateBtnText: "Apply Updates"
    // Calibration page
    property string calibContentTitle: "Calibration"
    property string manualStartTitle: "Start Manual"
    property string autoStartTitle: "Start Automatic"
    property string alignFingerTouchTitle: "Align Finger Touch Module"
    property string stylusModeText: "Stylus"
    property string fingerTouchModeText: "Finger"
    property string autoSensingModeText: "Auto Sensing"
    property string mouseModeText: "Single Pointer"
    property string touchModeText: "Multi Pointer"
    property string acText: "Auto Calibration"
    property string laserAlignText: "Laser Alignment"
    property string normalModeText: "Normal"
    property string demoModeText: "Demo"
    // Troubleshooting page
    property string troubleshootingTitle: "Troubleshooting"
    property string pauseResumeBtnTitle: "Pause Calibration"
    property string pauseResumeBtnAltTitle: "Resume Calibration"
    property string troubleshootOffsetText: "TroubleShoot Offset"
    property string resetBtnTitle: "Reset"
    property string isAutoStartTitle: "Run on system startup"
    property string showTroubleShootDocBtnTitle: "Open TroubleShoot Document (html)"
    property string troubleshootingHelpText: "Activate the Stylus on the interactive surface (charge Stylus if required) to see a signal."
    property string camscopeBtnTitle: "Full Viewer"
    // Problem reports
    property string statusProblemDetectedTitle: "Problem detected"
    property string statusConnectionTitle: "Connection"
    property string statusCalibrationTitle: "Calibration"
    property string statusDisturbanceTitle: "Disturbance"
    property string statusTryAgainText: "Try Again"
    property string statusGoBackText: "Go Back"
    property string statusHelpMeText: "Help Me"
    // Texts of a settings page that the main window does not offer
    property string calibStartTitle: ""
    property string settingContentTitle: ""
    property string calibrationModeTitle: ""
    property string manualCalibrationOption: ""
    property string inputTitle: ""
    property string pointerTitle: ""
    property string debugViewText: ""
    property string processingTimeText: ""
    property string undistViewText: ""
    property string manualCalibText: ""
    property string autoCalibText: ""

    Pipe { id: pipe; objectName: "pipe" }

    function onButtonEvent(id, str) { pipe.onButtonClickedEvent(id, str === undefined ? "" : str); }

    function unToggleAllButtonsAndContent() {
        calibrationContent.close();
        tarselContent.close();
        troubleshootingContent.close();
        calibrationMenuBtn.active = false;
        tarselMenuBtn.active = false;
        troubleshootingMenuBtn.active = false;
        quitMenuBtn.active = false;
    }
    function openCalibrationPage() {
        unToggleAllButtonsAndContent();
        calibrationContent.open();
        calibrationMenuBtn.active = true;
    }
    function showPanel(panel) { panel.visible = true; mainGrid.visible = false; }
    function leavePanel(panel) { openCalibrationPage(); panel.visible = false; mainGrid.visible = true; }

    function showDisconnected() {
        controls.visible = false;
        acFailedReport.visible = false;
        disturbanceReport.visible = false;
        loadingIndicator.visible = false;
        mainGrid.visible = true;
        disconnectedView.visible = true;
    }
    function showConnected() { controls.visible = true; disconnectedView.visible = false; }
    function setLoaded() { loadingIndicator.visible = false; mainGrid.visible = true; }
    function setIsLoading() { loadingIndicator.visible = true; mainGrid.visible = false; }
    function showDisturbanceInfo() { showPanel(disturbanceReport); }
    function showNotCalibratedInfo() { showPanel(notCalibratedPanel); }
    function showBadUSBInfo() { showPanel(connectionReport); }
    function showACFailedInfo() { showPanel(acFailedReport); }
    function showTooBrightForTouchInfo() {
        showPanel(ambientLightPanel);
        onButtonEvent(23, "");
        calibrationContent.toggleStylus();
    }
    function showSignal() { signalStatus.isActive = true; }
    function hideSignal() { signalStatus.isActive = false; }
    function showTarsel() { tarselStatus.visible = true; tarselMenuBtn.visible = true; }
    function hideTarsel() { tarselStatus.visible = false; tarselMenuBtn.visible = false; }
    function showUpdatesAvailable() { updateStatus.visible = true; }

    Keys.onPressed: {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ControlModifier)
                && (event.modifiers & Qt.AltModifier)) {
            calibrationContent.advancedOptionsVisible = !calibrationContent.advancedOptionsVisible;
            event.accepted = true;
        }
    }

    LoadingIndicator { id: loadingIndicator; objectName: "loadingIndicator"; anchors.centerIn: parent }

    // ---- content ----
    Item {
        id: mainGrid
        objectName: "mainGrid"
        anchors.fill: parent
        visible: false
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }

        Item {
            id: disconnectedView
            objectName: "disconnectedView"
            anchors.fill: parent
            visible: false
            Column {
                anchors.centerIn: parent
                spacing: 20
                WrappingText { anchors.horizontalCenter: parent.horizontalCenter; maximumWidth: mainRoot.width - 40; horizontalAlignment: Text.AlignHCenter; text: mainRoot.deviceDisconnected; color: "white"; font.pixelSize: 16 }
                SimpleButton { objectName: "disconnectedExitBtn"; anchors.horizontalCenter: parent.horizontalCenter; buttonText: mainRoot.exitBtnText; bIndex: 8; fontSize: 12 }
            }
        }

        Item {
            id: controls
            objectName: "controls"
            anchors.fill: parent

            // status bar
            Rectangle {
                id: statusBar
                width: parent.width
                height: 32
                color: "black"
                opacity: 0.6
            }
            // Long texts shrink the status labels and the update label alike,
            // so that they keep to the bar, at least 4 px apart, but no
            // further than to 10 px of their 12 px. Texts that still do not
            // fit wrap onto a second line, the widest first. Where even that
            // is too long, the update label is shortened first: it keeps what
            // the others leave, but at least minimumUpdateRoom; only then the
            // others are shortened with an ellipsis, the longest first, each
            // to the same width.
            readonly property real minimumStatusScale: 10 / 12
            readonly property real minimumUpdateRoom: 100
            readonly property real statusRoom: width - 20
            readonly property var statusLabels: [connectedStatus, calibratedStatus, tarselStatus, signalStatus, updateStatus]
            readonly property real statusScale: Math.max(minimumStatusScale,
                Math.min(1, statusRoom / (statusFixedWidth() + sum(shownStatusLabels().map(function(l) { return l.naturalTextWidth; })))))
            readonly property var statusTextRooms: textRoomsThatFit(statusRoom / statusScale - statusFixedWidth())
            function sum(values) {
                return values.reduce(function(a, b) { return a + b; }, 0);
            }
            function shownStatusLabels() {
                return statusLabels.filter(function(l) { return l.visible; });
            }
            function textRoomOf(label) {
                return statusTextRooms[statusLabels.indexOf(label)];
            }
            // Icons and the gaps between the labels: the row's spacing, 4 px
            // before the update label.
            function statusFixedWidth() {
                var shown = shownStatusLabels();
                var fixed = 0;
                for (var i = 0; i < shown.length; ++i)
                    fixed += shown[i].iconWidth + (i === 0 ? 0 : shown[i] === updateStatus ? 4 : statusRow.spacing);
                return fixed;
            }
            // The room each status label's text gets (in the order of
            // statusLabels) so that the shown ones take no more than room.
            function textRoomsThatFit(room) {
                var shown = shownStatusLabels();
                var rooms = statusLabels.map(function() { return Number.POSITIVE_INFINITY; });
                var wrapped = wrapWidestFirst(shown, room);
                if (wrapped.fits) {
                    shown.forEach(function(l, i) { rooms[statusLabels.indexOf(l)] = wrapped.rooms[i]; });
                    return rooms;
                }
                var others = shown.filter(function(l) { return l !== updateStatus; });
                var updateRoom = updateStatus.visible ? Math.min(updateStatus.twoLineTextWidth, minimumUpdateRoom) : 0;
                var othersWrapped = wrapWidestFirst(others, room - updateRoom);
                var othersRooms = othersWrapped.rooms;
                if (!othersWrapped.fits) {
                    var cut = widestTextThatFits(others.map(function(l) { return l.twoLineTextWidth; }), room - updateRoom);
                    othersRooms = othersRooms.map(function(r) { return Math.min(r, cut); });
                }
                others.forEach(function(l, i) { rooms[statusLabels.indexOf(l)] = othersRooms[i]; });
                var othersTake = sum(others.map(function(l, i) { return Math.min(l.naturalTextWidth, othersRooms[i]); }));
                rooms[statusLabels.indexOf(updateStatus)] = Math.max(updateRoom, room - othersTake);
                return rooms;
            }
            // Wraps the widest texts onto two lines, one after the other,
            // until all of them take no more than room; a text left on one
            // line gets unbounded room.
            function wrapWidestFirst(labels, room) {
                var rooms = labels.map(function() { return Number.POSITIVE_INFINITY; });
                var total = sum(labels.map(function(l) { return l.naturalTextWidth; }));
                var widestFirst = labels.map(function(l, i) { return i; }).sort(function(a, b) {
                    return labels[b].naturalTextWidth - labels[a].naturalTextWidth;
                });
                for (var k = 0; k < widestFirst.length && total > room; ++k) {
                    var l = labels[widestFirst[k]];
                    rooms[widestFirst[k]] = l.twoLineTextWidth;
                    total -= l.naturalTextWidth - l.twoLineTextWidth;
                }
                return {rooms: rooms, fits: total <= room};
            }
            // The width that texts are cut to so that all of them take no
            // more than room: the shorter ones stay whole.
            function widestTextThatFits(widths, room) {
                var sorted = widths.slice().sort(function(a, b) { return a - b; });
                var left = room;
                for (var i = 0; i < sorted.length; ++i) {
                    var share = left / (sorted.length - i);
                    if (sorted[i] > share)
                        return Math.max(0, share);
                    left -= sorted[i];
                }
                return Number.POSITIVE_INFINITY;
            }
            Row {
                id: statusRow
                x: 10
                height: 32
                spacing: 10
                scale: controls.statusScale
                transformOrigin: Item.Left
                StatusLabel {
                    id: connectedStatus
                    objectName: "isConnectedStatus"
                    textRoom: controls.textRoomOf(connectedStatus)
                    anchors.verticalCenter: parent.verticalCenter
                    isActive: true
                    statusIcon: "qrc:/Res/isconnected.png"
                    altStatusIcon: "qrc:/Res/isnotconnected.png"
                    statusText: mainRoot.connectedText + " (" + mainRoot.numConnected + ")"
                    altStatusText: mainRoot.notConnectedText
                }
                StatusLabel {
                    id: calibratedStatus
                    objectName: "isCalibratedStatus"
                    textRoom: controls.textRoomOf(calibratedStatus)
                    anchors.verticalCenter: parent.verticalCenter
                    statusIcon: "qrc:/Res/calibrated.png"
                    altStatusIcon: "qrc:/Res/notcalibrated.png"
                    statusText: mainRoot.calibratedText
                    altStatusText: mainRoot.notCalibratedText
                }
                StatusLabel {
                    id: tarselStatus
                    objectName: "isTarselStatus"
                    textRoom: controls.textRoomOf(tarselStatus)
                    anchors.verticalCenter: parent.verticalCenter
                    statusIcon: "qrc:/Res/tarselcalibrated.png"
                    altStatusIcon: "qrc:/Res/tarselnotcalibrated.png"
                    statusText: mainRoot.tarselCalibratedText
                    altStatusText: mainRoot.tarselNotCalibratedText
                }
                StatusLabel {
                    id: signalStatus
                    objectName: "isSignalStatus"
                    textRoom: controls.textRoomOf(signalStatus)
                    anchors.verticalCenter: parent.verticalCenter
                    statusIcon: "qrc:/Res/issignal.png"
                    statusText: mainRoot.signalText
                    altStatusText: mainRoot.altSignalText
                }
            }
            StatusLabel {
                id: updateStatus
                objectName: "isUpdateAvailable"
                textRoom: controls.textRoomOf(updateStatus)
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: (statusBar.height - height) / 2
                scale: controls.statusScale
                transformOrigin: Item.Right
                visible: false
                isActive: true
                statusIcon: "qrc:/Res/update.png"
                statusText: mainRoot.updateText
            }
            MouseArea {
                anchors.fill: updateStatus
                scale: updateStatus.scale  // takes clicks where the label is drawn
                transformOrigin: updateStatus.transformOrigin
                enabled: updateStatus.visible
                onClicked: mainRoot.onButtonEvent(34, "Start Update")
            }

            // menu column
            Column {
                y: 32
                width: 50
                MenuToggleButton { id: calibrationMenuBtn; objectName: "calibrationMenuBtn"; bIndex: 2; image: "qrc:/Res/calibration2.png"; referencedTo: calibrationContent; active: true }
                MenuToggleButton { id: tarselMenuBtn; objectName: "tarselMenuBtn"; bIndex: 3; image: "qrc:/Res/tarsel2.png"; referencedTo: tarselContent }
                MenuToggleButton { id: troubleshootingMenuBtn; objectName: "troubleshootingMenuBtn"; bIndex: 4; image: "qrc:/Res/diagnose2.png"; referencedTo: troubleshootingContent }
                MenuToggleButton { id: quitMenuBtn; objectName: "quitMenuBtn"; bIndex: 8; image: "qrc:/Res/quit2.png" }
            }

            // page area
            Rectangle {
                id: pageArea
                x: 50
                y: 32
                width: 500
                height: 518
                gradient: Gradient {
                    GradientStop { position: 0.0; color: "#e0e0e0" }
                    GradientStop { position: 1.0; color: "#d5d5d5" }
                }

                CalibrationPage { id: calibrationContent; objectName: "calibrationContent"; x: 20; y: 20; visible: true }
                Item {
                    id: tarselContent
                    objectName: "tarselContent"
                    x: 20
                    y: 20
                    width: 350
                    height: 360
                    visible: false
                    function open() { visible = true; }
                    function close() { visible = false; }
                    Text { text: "Tarsel"; font.family: "Arial"; font.pixelSize: 24 }
                    property string startCalibText: "Start Tarsel Calibration"
                    SimpleButton { objectName: "startTarselBtn"; y: 50; minimumWidth: 230; buttonText: tarselContent.startCalibText; bIndex: 13 }
                    Image { y: 150; width: 330; height: 295; source: "qrc:/Res/tarseldiagram.png"; smooth: true }
                }
                TroubleshootingPage { id: troubleshootingContent; objectName: "troubleshootingContent"; x: 0; y: 4; visible: false }
            }
        }
    }

    // ---- full-window panels ----
    StatusReport {
        id: disturbanceReport
        objectName: "disturbanceReport"
        anchors.centerIn: parent
        visible: false
        disturbanceOk: false
        onGoBack: mainRoot.leavePanel(disturbanceReport)
    }
    StatusReport {
        id: acFailedReport
        objectName: "acFailedReport"
        anchors.centerIn: parent
        visible: false
        calibrationOk: false
        onGoBack: mainRoot.leavePanel(acFailedReport)
    }
    StatusReport {
        id: connectionReport
        objectName: "connectionReport"
        anchors.centerIn: parent
        visible: false
        connectionOk: false
        exitLayout: true
        onGoBack: mainRoot.leavePanel(connectionReport)
    }
    InfoPanel {
        id: notCalibratedPanel
        objectName: "notCalibratedPanel"
        title: mainRoot.calibrateFirstTitle
        text: mainRoot.calibrateFirstText
        onGoToCalibration: mainRoot.leavePanel(notCalibratedPanel)
    }
    InfoPanel {
        id: ambientLightPanel
        objectName: "ambientLightPanel"
        title: mainRoot.ambientLightTooStrongTitle
        text: mainRoot.ambientLightTooStrongText
        onGoToCalibration: mainRoot.leavePanel(ambientLightPanel)
    }
}
