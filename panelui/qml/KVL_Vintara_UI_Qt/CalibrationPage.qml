import QtQuick 2.0

// The calibration page of the main window.
Item {
    id: page
    width: 350
    height: 350

    property bool isLc: false
    property bool advancedOptionsVisible: false
    property int progress: 0
    property bool updateSuccessStatus: false
    property double k0: 0.0
    property double processingTime: -1
    property int fps: 0
    property int dfps: 0
    property int frame: 0
    property int hblank: 0
    property int startX: 0
    property int startY: 0
    property int windowWidth: 0
    property int windowHeight: 0
    // The page area's width, less the page's margin on each side.
    readonly property int contentWidth: 460

    function open() { visible = true; }
    function close() { visible = false; }
    function hideAutoButton() { autoBtn.visible = false; }
    function checkOnly(radios, chosen) {
        for (var i = 0; i < radios.length; ++i)
            radios[i].checked = false;
        chosen.checked = true;
    }
    function setAcDemo() { checkOnly([acNormal, acDemo], acDemo); }
    function setAcNormal() { checkOnly([acNormal, acDemo], acNormal); }
    function setLaserAlignDemo() { checkOnly([laserNormal, laserDemo], laserDemo); }
    function setLaserAlignNormal() { checkOnly([laserNormal, laserDemo], laserNormal); }
    function setMouseOnly() { checkOnly([mouseRadio, touchRadio], mouseRadio); }
    function setTouchMode() { checkOnly([mouseRadio, touchRadio], touchRadio); }
    function hideTouchMode() { pointerRow.visible = false; }
    function toggleStylus() { checkOnly([stylusRadio, fingerRadio, autoRadio], stylusRadio); }
    function toggleFinger() { checkOnly([stylusRadio, fingerRadio, autoRadio], fingerRadio); }
    function toggleAutoSensing() { checkOnly([stylusRadio, fingerRadio, autoRadio], autoRadio); }
    function setLCEB() {
        manualBtn.visible = true;
        alignBtn.visible = true;
        inputRow.visible = true;
        pointerRow.visible = true;
    }
    function hideHidModeOptions() { pointerRow.visible = false; pointerRow.opacity = 0; }
    function showProgress() {
        updateBlock.visible = true;
        downloadText.visible = true;
        cancelBtn.visible = true;
        updateIndicator.visible = true;
        percentText.visible = true;
        applyText.visible = false;
        failedText.visible = false;
        applyBtn.visible = false;
        failedBtn.visible = false;
    }
    function hideProgress() { updateBlock.visible = false; }
    function showUpdatesDownloaded() {
        updateBlock.visible = true;
        downloadText.visible = false;
        cancelBtn.visible = false;
        updateIndicator.visible = false;
        percentText.visible = false;
        applyText.visible = updateSuccessStatus;
        applyBtn.visible = updateSuccessStatus;
        failedText.visible = !updateSuccessStatus;
        failedBtn.visible = !updateSuccessStatus;
    }

    // processing figures
    Rectangle {
        objectName: "processingBox"
        x: -5
        y: -10
        z: 2
        width: figures.width + 10
        height: figures.height + 6
        color: "darkgreen"
        visible: page.processingTime !== -1
        Column {
            id: figures
            x: 5
            y: 3
            Text { color: "white"; font.pixelSize: 9; text: page.processingTime + " ms\tFrame: " + page.frame }
            Text { color: "white"; font.pixelSize: 9; text: "FPS: " + page.fps + " \tD-FPS: " + page.dfps }
            Text { color: "white"; font.pixelSize: 9; text: "H-Blank: " + page.hblank }
            Text { color: "white"; font.pixelSize: 9; text: "StartX: " + page.startX + " \tStartY: " + page.startY }
            Text { color: "white"; font.pixelSize: 9; text: "Width: " + page.windowWidth + " \tHeight: " + page.windowHeight }
        }
    }

    Text {
        objectName: "versionLabel"
        x: 460 - 20 - width
        y: -10
        text: "v" + mainRoot.version
        font.pixelSize: 12
        color: "black"
        opacity: 0.6
    }

    Column {
        spacing: 20
        Text { text: mainRoot.calibContentTitle; font.family: "Arial"; font.pixelSize: 24 }
        // Buttons that long texts widen beyond the page area's width go on to
        // a second line.
        Flow {
            width: page.contentWidth
            spacing: 10
            SimpleButton { id: manualBtn; objectName: "manualStartBtn"; minimumWidth: 120; buttonText: mainRoot.manualStartTitle; bIndex: 0 }
            SimpleButton { id: autoBtn; objectName: "autoStartBtn"; minimumWidth: 120; buttonText: mainRoot.autoStartTitle; bIndex: 1 }
            SimpleButton { id: alignBtn; objectName: "alignFingerTouchBtn"; minimumWidth: 170; buttonText: mainRoot.alignFingerTouchTitle; bIndex: 27; visible: page.isLc }
        }
        Row {
            id: inputRow
            objectName: "inputModeRow"
            spacing: 15
            visible: false
            // These radios send their codes without a text; the labels stand beside them.
            RadioButton { id: stylusRadio; bIndex: 23 }
            Text { objectName: "stylusModeLabel"; anchors.verticalCenter: parent.verticalCenter; text: mainRoot.stylusModeText; font.pixelSize: 12 }
            RadioButton { id: fingerRadio; bIndex: 24; checked: true }
            Text { objectName: "fingerModeLabel"; anchors.verticalCenter: parent.verticalCenter; text: mainRoot.fingerTouchModeText; font.pixelSize: 12 }
            RadioButton { id: autoRadio; bIndex: 25; visible: false }
            Text { objectName: "autoSensingModeLabel"; anchors.verticalCenter: parent.verticalCenter; text: mainRoot.autoSensingModeText; visible: false; font.pixelSize: 12 }
        }
        Row {
            id: pointerRow
            objectName: "pointerRow"
            spacing: 15
            RadioButton { id: mouseRadio; bIndex: 30 }
            Text { objectName: "mouseModeLabel"; anchors.verticalCenter: parent.verticalCenter; text: mainRoot.mouseModeText; font.pixelSize: 12 }
            RadioButton { id: touchRadio; bIndex: 31 }
            Text { objectName: "touchModeLabel"; anchors.verticalCenter: parent.verticalCenter; text: mainRoot.touchModeText; font.pixelSize: 12 }
        }
        Column {
            id: updateBlock
            objectName: "updateBlock"
            spacing: 8
            visible: false
            Row {
                spacing: 8
                LoadingIndicator { id: updateIndicator; isBlack: true }
                Text { id: downloadText; text: mainRoot.updateDownloadInfoText; font.pixelSize: 12 }
                Text { id: applyText; text: mainRoot.applyUpdateInfoText; visible: false; width: 330; wrapMode: Text.WordWrap; font.pixelSize: 12 }
                Text { id: failedText; text: mainRoot.failedUpdateInfoText; visible: false; width: 330; wrapMode: Text.WordWrap; font.pixelSize: 12 }
                Text { id: percentText; objectName: "progressText"; text: page.progress + "%"; font.pixelSize: 12 }
            }
            Row {
                spacing: 10
                SimpleButton { id: cancelBtn; objectName: "cancelUpdateBtn"; minimumWidth: 90; buttonText: mainRoot.cancelUpdateText; bIndex: 39 }
                SimpleButton { id: applyBtn; objectName: "applyUpdateBtn"; minimumWidth: 120; buttonText: mainRoot.applyUpdateBtnText; bIndex: 40; visible: false }
                SimpleButton { id: failedBtn; objectName: "failedUpdateBtn"; minimumWidth: 120; buttonText: mainRoot.failedUpdateBtnText; bIndex: 41; visible: false }
            }
        }
        Column {
            id: advancedRows
            objectName: "advancedRows"
            spacing: 10
            visible: page.advancedOptionsVisible
            // The two mode rows' radio buttons stand in line, after the longer label.
            readonly property real modeLabelWidth: Math.max(110, acLabel.implicitWidth, laserAlignLabel.implicitWidth)
            Rectangle { width: 350; height: 1; color: "grey" }
            Row {
                spacing: 10
                SimpleButton { objectName: "debugViewBtn"; minimumWidth: 140; buttonText: "Debug View"; bIndex: 2000 }
                SimpleButton { objectName: "processingTimeBtn"; minimumWidth: 140; buttonText: "Processing Time"; bIndex: 5006 }
            }
            SimpleButton { objectName: "undistortionViewBtn"; buttonText: "Undistortion View"; bIndex: 3000 }
            // Long texts shrink the two mode rows alike, so that they keep
            // within the page area.
            Column {
                id: modeRows
                spacing: 10
                scale: Math.min(1, page.contentWidth / width)
                transformOrigin: Item.TopLeft
                Row {
                    spacing: 15
                    Text { id: acLabel; objectName: "acModeLabel"; text: mainRoot.acText; width: advancedRows.modeLabelWidth; font.pixelSize: 12 }
                    RadioButton { id: acNormal; bIndex: 35; text: mainRoot.normalModeText }
                    RadioButton { id: acDemo; bIndex: 36; text: mainRoot.demoModeText }
                }
                Row {
                    spacing: 15
                    Text { id: laserAlignLabel; objectName: "laserAlignModeLabel"; text: mainRoot.laserAlignText; width: advancedRows.modeLabelWidth; font.pixelSize: 12 }
                    RadioButton { id: laserNormal; bIndex: 37; text: mainRoot.normalModeText }
                    RadioButton { id: laserDemo; bIndex: 38; text: mainRoot.demoModeText }
                }
            }
            // A row that nothing shows; its buttons keep their codes.
            Row {
                spacing: 6
                visible: false
                Text { text: "K0: " + page.k0; font.pixelSize: 12 }
                SimpleButton { buttonText: "K0+"; bIndex: 3001 }
                SimpleButton { buttonText: "K0-"; bIndex: 3002 }
                SimpleButton { buttonText: "Intr. Factor+"; bIndex: 3003 }
                SimpleButton { buttonText: "Intr. Factor-"; bIndex: 3004 }
                SimpleButton { buttonText: "Pen AutoCorrect"; bIndex: 3005 }
            }
        }
    }
}
