import QtQuick 2.0
import QtQuick.Window 2.2
import com.kvl 1.0
import "LaserDots.js" as LaserDots

// Laser-alignment wizard for the maker's own touch unit.
Rectangle {
    id: laserRoot
    width: 640
    height: 480
    color: "white"
    focus: true

    property int accuracyThreshold: 99
    property bool isDebug: false
    property string debugText: ""
    property bool isAutoCorrect: false
    property bool isLaserPosFlipped: false
    property color activeColor: "#039be5"
    property color doneColor: "#0a8f08"
    property color inActiveColor: "transparent"
    property color partialDoneColor: "#ffff00"
    property bool partial: false
    property double debugRadius: 0
    property string bezelOptionStr: ""
    property int bezelOptionIndex: 0
    property int totalLasers: 0
    property int screenIndex: 0
    property int screenWidth: 0
    property bool isLoading: false
    // Dot positions and the screen width come in screen pixels; Qt lays out a
    // scaled screen in logical pixels.
    readonly property real pixelRatio: Screen.devicePixelRatio
    // Texts keep 20 px from the screen's sides; a longer one wraps.
    readonly property real textWidthLimit: width - 40
    property bool isHalvorLaser: false
    property string closenessOptionStr: ""
    property int closenessOptionIndex: 0

    property string multiLaserInfoText: "Switch off all touch units with a red mark below (switch on the remaining)."
    property string fixFingerTouchModuleTextOn: "Fix the Touch Unit above and centred with this line and switch it on."
    property string fixFingerTouchModuleTextOff: "Switch this module off if installed already."
    property string switchOnAllLasersText: "Switch on all Touch Units."
    property string pressAndHoldText: "Press & hold each dot until it turns green."
    property string pressAndHoldText2: "press & hold finger"
    property string accuracyText: "Accuracy"
    property string continueText: "Continue"
    property string finishText: "Finish Alignment"
    property string retryBtnText: "Retry"
    property string cancelBtnText: "Cancel"
    property string disturbanceFound: "Disturbance found. Remove objects from the screen and retry."
    property string fixFingerTouchModuleText: "Fix the Finger Touch Module above and centred with this line."
    property string fixFingerTouchModuleTextFlipped: "Fix the Finger Touch Module below and centred with this line."
    property string physicalAlignmentDoneText: "Congratulations! Please press 'Continue'."
    property string attachMarkerText1: "1. Fix the Finger Touch Module above the projection (see top)."
    property string attachMarkerText1Flipped: "1. Fix the Finger Touch Module below the projection (see bottom)."
    property string attachMarkerText2: "2. Adjust the gears maximum counter-clockwise (reset)."
    property string attachMarkerText3: "3. Attach markers on placeholders left and right."
    property string adjustGearAClockwiseText: "1. Adjust Gear-A (clockwise) of Finger Touch Module until the dot turn green (see below)."
    property string adjustGearBClockwiseText: "1. Adjust Gear-B (clockwise) of Finger Touch Module until the dot turn green (see below)."
    property string adjustGearACounterClockwiseText: "1. Adjust Gear-A (counter-clockwise) of Finger Touch Module until the dot turn green (see below)."
    property string adjustGearBCounterClockwiseText: "1. Adjust Gear-B (counter-clockwise) of Finger Touch Module until the dot turn green (see below)."
    property string adjustOtherGearText: "2. Click continue to go to next step."
    property string adjustOtherGearTextGreen: ""
    property string closenessToLaser_OneDot: ""
    property string closenessToLaser_OneDotHalv: ""
    property string horizontalCheckText_OneDotNext: "Press Continue to go to next step."
    property string detachMarkersText: "Detach the markers from the surface."
    property string adjustLeftText: "Adjust Gear-A"
    property string adjustRightText: "Adjust Gear-B"
    property string verticalAlignInfoText: "Adjust Gear-A"
    property string horizontalAlignInfoCWText: "Adjust Gear-B"
    property string horizontalAlignInfoCCWText: "Adjust Gear-A"
    property string flipLaserPosCheck: "Demo Laser Position"

    Pipe { id: pipe; objectName: "pipe" }
    BlobContainer { id: laserAlignDots; objectName: "laserAlignDots" }

    function onButtonEvent(id, str) { pipe.onButtonClickedEvent(id, str === undefined ? "" : str); }
    function updateLaserAlignDots() { LaserDots.update(laserRoot, dots, debugDots, laserAlignDots, true); }
    function populateBezelOptions() {}
    function showBezelOptionSelect() {}

    function hidePhysicalTexts() {
        for (var i = 0; i < physicalColumn.children.length; ++i)
            physicalColumn.children[i].visible = false;
    }
    function showPhysicalState(gearText) {
        infoBox.visible = true;
        physicalColumn.visible = true;
        hidePhysicalTexts();
        gearText.visible = true;
        adjustOtherGear.visible = true;
        continueBtn.visible = true;
        attachColumn.visible = false;
        topLine.visible = false;
        bottomLine.visible = false;
        doneText.visible = false;
        nextStepText.visible = false;
        pressAndHold.visible = false;
        detachText.visible = false;
        infoImageArea.height = 120;
    }
    function showMultiLaserScreen() {
        unitLines.showAllBut(screenIndex);
        multiLaserInfo.visible = true;
        continueBtn.visible = true;
        attachColumn.visible = false;
        infoBox.visible = false;
        pressAndHold.visible = false;
        switchOnAll.visible = false;
    }
    function showSwitchOnAllLasers() {
        switchOnAll.visible = true;
        multiLaserInfo.visible = false;
        physicalColumn.visible = false;
        infoBox.visible = false;
        pressAndHold.visible = false;
    }
    function showAttachMarker() {
        attachColumn.visible = true;
        infoBox.visible = true;
        continueBtn.visible = true;
        physicalColumn.visible = false;
        multiLaserInfo.visible = false;
        nextStepText.visible = false;
        pressAndHold.visible = false;
        detachText.visible = false;
        if (totalLasers > 1) {
            unitLines.showOnly(screenIndex);
            topLine.visible = false;
            bottomLine.visible = false;
        } else {
            flipCheck.isToggled = false;
            topLine.visible = !isLaserPosFlipped;
            bottomLine.visible = isLaserPosFlipped;
        }
        infoImageArea.height = 120;
    }
    function showPhysicalAlignment() { showPhysicalState(gearAClockwise); }
    function showPhysicalAlignRightDotVisible() { showPhysicalState(gearBClockwise); }
    function showPhysicalAlignLeftDotVisible() { showPhysicalState(gearAClockwise); }
    function showPhysicalAlignLeftDotInVisible() { showPhysicalState(gearACounterClockwise); }
    function showPhysicalAlignmentDone() {
        infoBox.visible = false;
        physicalColumn.visible = false;
        doneText.visible = true;
    }
    function showDetachMarker() {
        infoBox.visible = true;
        detachText.visible = true;
        continueBtn.visible = true;
        doneText.visible = false;
        physicalColumn.visible = false;
        infoImageArea.height = 120;
    }
    function hideForAutoCorrection() {
        unitLines.hideAll();
        topLine.visible = false;
        bottomLine.visible = false;
        physicalColumn.visible = false;
        doneText.visible = false;
        attachColumn.visible = false;
        infoBox.visible = false;
        detachText.visible = false;
        pressAndHold.visible = true;
    }
    function showAutoCorrection() {
        hideForAutoCorrection();
        continueBtn.visible = totalLasers !== 0;
        infoImageArea.height = 90;
    }
    function showAutoCorrectionOneDot() {
        hideForAutoCorrection();
        continueBtn.visible = false;
        infoImageArea.height = 0;
    }
    function showDotTrace() { dotTracing.visible = true; }
    function hideInfo() {
        physicalColumn.visible = false;
        attachColumn.visible = false;
        unitLines.hideAll();
        topLine.visible = false;
        bottomLine.visible = false;
        infoBox.visible = false;
        pressAndHold.visible = false;
        detachText.visible = false;
    }
    function showDisturbanceFound() { disturbance.visible = true; }
    function hideDisturbanceFound() { disturbance.visible = false; }

    Keys.onPressed: {
        if (event.key === Qt.Key_Escape) {
            onButtonEvent(9, "");
            event.accepted = true;
        } else if (event.key === Qt.Key_F10) {
            isDebug = true;
            event.accepted = true;
        }
    }

    UnitLines {
        id: unitLines
        totalLasers: laserRoot.totalLasers
        screenWidth: laserRoot.screenWidth / laserRoot.pixelRatio
        switchOffText: laserRoot.fixFingerTouchModuleTextOff
        fixThisText: laserRoot.fixFingerTouchModuleTextOn
    }
    SingleRedLine { id: topLine; objectName: "topLine"; visible: false; text: laserRoot.fixFingerTouchModuleText }
    SingleRedLine { id: bottomLine; objectName: "bottomLine"; visible: false; atBottom: true; text: laserRoot.fixFingerTouchModuleTextFlipped }

    Repeater {
        id: dots
        model: 0
        LaserDot { screen: laserRoot; kvl3: true }
    }

    Column {
        id: infoColumn
        objectName: "infoColumn"
        anchors.horizontalCenter: parent.horizontalCenter
        // 78 px from the top, unless the red bars' texts reach down to where
        // the column's texts begin (the info picture's area may have
        // collapsed): then its texts begin 10 px below them.
        y: Math.max(78, Math.max(unitLines.textBottom, topLine.textBottom) + spacing
                        - (laserRoot.isDebug ? 0 : textArea.y))
        spacing: 10
        WrappingText { maximumWidth: laserRoot.textWidthLimit; horizontalAlignment: Text.AlignHCenter; anchors.horizontalCenter: parent.horizontalCenter; visible: laserRoot.isDebug; text: laserRoot.debugText; font.pixelSize: 12; FadeBehavior on visible {} }
        Item {
            id: infoImageArea
            objectName: "infoImageArea"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 250
            height: 120
            clip: true
            scale: laserRoot.width < 1024 ? laserRoot.width / 1024 : 1
            InfoImageBox { id: infoBox; objectName: "infoBox"; image: "qrc:/Res/physicalaligninfo.png" }
        }
        Item {
            id: textArea
            objectName: "textArea"
            width: 700
            height: 130
            Column {
                id: doneText
                objectName: "doneText"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: false
                FadeBehavior on visible {}
                spacing: 20
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 62; height: 62; radius: 31
                    color: laserRoot.doneColor
                    Image { anchors.centerIn: parent; width: 20; height: 20; source: "qrc:/Res/check.png" }
                }
                WrappingText { maximumWidth: laserRoot.textWidthLimit; horizontalAlignment: Text.AlignHCenter; anchors.horizontalCenter: parent.horizontalCenter; text: laserRoot.physicalAlignmentDoneText; font.pixelSize: 18 }
            }
            Column {
                id: attachColumn
                objectName: "attachColumn"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: false
                FadeBehavior on visible {}
                spacing: 4
                WrappingText { maximumWidth: laserRoot.textWidthLimit; text: laserRoot.isLaserPosFlipped ? laserRoot.attachMarkerText1Flipped : laserRoot.attachMarkerText1; font.pixelSize: 18 }
                WrappingText { maximumWidth: laserRoot.textWidthLimit; text: laserRoot.attachMarkerText2; font.pixelSize: 18 }
                WrappingText { maximumWidth: laserRoot.textWidthLimit; text: laserRoot.attachMarkerText3; font.pixelSize: 18 }
                Checkbox { id: flipCheck; visible: false; bIndex: 5009; altIndex: 5010; text: laserRoot.flipLaserPosCheck; isToggled: false }
            }
            Column {
                id: physicalColumn
                objectName: "physicalColumn"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: false
                FadeBehavior on visible {}
                spacing: 4
                WrappingText { id: gearAClockwise; objectName: "gearAClockwiseText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustGearAClockwiseText; font.pixelSize: 18; FadeBehavior on visible {} }
                WrappingText { id: gearBClockwise; objectName: "gearBClockwiseText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustGearBClockwiseText; font.pixelSize: 18; FadeBehavior on visible {} }
                WrappingText { id: gearACounterClockwise; objectName: "gearACounterClockwiseText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustGearACounterClockwiseText; font.pixelSize: 18; FadeBehavior on visible {} }
                WrappingText { maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustGearBCounterClockwiseText; font.pixelSize: 18; FadeBehavior on visible {} }
                WrappingText { id: adjustOtherGear; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustOtherGearText; font.pixelSize: 18; FadeBehavior on visible {} }
                WrappingText { id: nextStepText; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.horizontalCheckText_OneDotNext; font.pixelSize: 18; FadeBehavior on visible {} }
            }
            WrappingText { id: detachText; objectName: "detachText"; maximumWidth: laserRoot.textWidthLimit; horizontalAlignment: Text.AlignHCenter; anchors.horizontalCenter: parent.horizontalCenter; visible: false; text: laserRoot.detachMarkersText; font.pixelSize: 20; FadeBehavior on visible {} }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                WrappingText { id: switchOnAll; objectName: "switchOnAllText"; maximumWidth: laserRoot.textWidthLimit; horizontalAlignment: Text.AlignHCenter; anchors.horizontalCenter: parent.horizontalCenter; visible: false; text: laserRoot.switchOnAllLasersText; font.pixelSize: 20; FadeBehavior on visible {} }
                WrappingText { id: multiLaserInfo; objectName: "multiLaserInfoText"; maximumWidth: laserRoot.textWidthLimit; horizontalAlignment: Text.AlignHCenter; anchors.horizontalCenter: parent.horizontalCenter; visible: false; text: laserRoot.multiLaserInfoText; font.pixelSize: 20; FadeBehavior on visible {} }
                WrappingText { id: pressAndHold; objectName: "pressAndHoldText"; maximumWidth: laserRoot.textWidthLimit; horizontalAlignment: Text.AlignHCenter; anchors.horizontalCenter: parent.horizontalCenter; visible: false; text: laserRoot.pressAndHoldText; font.pixelSize: 20; FadeBehavior on visible {} }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            SimpleButton { id: continueBtn; objectName: "continueBtn"; buttonText: laserRoot.continueText; bIndex: 5004; FadeBehavior on visible {} }
            SimpleButton { objectName: "finishBtn"; buttonText: laserRoot.finishText; bIndex: 5000 }
        }
    }

    DebugDots { id: debugDots; objectName: "debugDots"; screen: laserRoot }
    DotTracing { id: dotTracing; objectName: "dotTracing"; screen: laserRoot; visible: false }
    DisturbanceOverlay { id: disturbance; objectName: "disturbanceOverlay"; screen: laserRoot }
    LoadingCover { objectName: "loadingCover"; visible: laserRoot.isLoading }
}
