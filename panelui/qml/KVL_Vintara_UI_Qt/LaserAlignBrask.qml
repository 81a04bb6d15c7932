import QtQuick 2.0
import QtQuick.Window 2.2
import com.kvl 1.0
import "LaserDots.js" as LaserDots

// Laser-alignment wizard for the edition firm's touch unit.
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
    // Read by the shared dot item; this unit has no such variant.
    readonly property bool isHalvorLaser: false

    property string multiLaserInfoText: "Switch off all touch units with a red mark below (switch on the remaining)."
    property string fixFingerTouchModuleTextOn: "Fix the Touch Unit above and centred with this line and switch it on."
    property string fixFingerTouchModuleTextOff: "Switch this module off if installed already."
    property string switchOnAllLasersText: "Switch on all Touch Units."
    property string pressAndHoldText: "Press & hold each dot until it turns green."
    property string pressAndHoldText2: "Press & hold finger"
    property string accuracyText: "Accuracy"
    property string continueText: "Continue"
    property string finishText: "Finish Alignment"
    property string retryBtnText: "Retry"
    property string cancelBtnText: "Cancel"
    property string disturbanceFound: "Disturbance found. Remove objects from the screen and retry."
    property string surfaceFlatnessText: "1. Flatness of Surface: "
    property string distanceToTouchUnitText: "2. Distance to Touch Unit: "
    property string resetGearAText: "3. Adjust Gear-A max. counter-clockwise (rotate left to reset)."
    property string adjustGearAText: "4. Adjust Gear-A clockwise (rotate right) until the dot turns green (see below)."
    property string resetGearBText: "1. Adjust Gear-B max. Counter Clockwise (rotate left to reset)."
    property string adjustGearBText: "2. Press dot below and adjust Gear-B (Clockwise) until the dot turns green."
    property string adjustGearACwText: "Adjust Gear-A Clockwise"
    property string adjustGearBCwText: "Adjust Gear-B Clockwise"
    property string laserFarText: "Far"
    property string laserMediumText: "Medium"
    property string laserCloseText: "Close"
    property string surfaceEven: "Even"
    property string surfaceModerate: "Moderate"
    property string surfaceUneven: "Uneven"

    Pipe { id: pipe; objectName: "pipe" }
    BlobContainer { id: laserAlignDots; objectName: "laserAlignDots" }

    function onButtonEvent(id, str) { pipe.onButtonClickedEvent(id, str === undefined ? "" : str); }
    function updateLaserAlignDots() { LaserDots.update(laserRoot, dots, debugDots, laserAlignDots, false); }
    function populateBezelOptions() {}
    function showBezelOptionSelect() {}

    function hideEverything() {
        unitLines.hideAll();
        physicalColumn.visible = false;
        for (var i = 0; i < gearTexts.children.length; ++i)
            gearTexts.children[i].visible = false;
        topLine.visible = false;
        bottomLine.visible = false;
        infoBox.visible = false;
        vAlignBox.visible = false;
        hAlignBox.visible = false;
        surfaceRow.visible = false;
        distanceRow.visible = false;
        continueBtn.visible = false;
        multiLaserInfo.visible = false;
        switchOnAll.visible = false;
        pressAndHold.visible = false;
    }
    function showThisUnitLine() {
        if (totalLasers > 1)
            unitLines.showOnly(screenIndex);
        else
            topLine.visible = true;
    }
    function showMultiLaserScreen() {
        hideEverything();
        unitLines.showAllBut(screenIndex);
        multiLaserInfo.visible = true;
        continueBtn.visible = true;
    }
    function showSwitchOnAllLasers() {
        hideEverything();
        switchOnAll.visible = true;
    }
    function showAutoCorrectionOneDot() {
        hideEverything();
        pressAndHold.visible = true;
        continueBtn.visible = totalLasers !== 0;
        infoImageArea.height = 0;
    }
    function showPhysicalAlignmentOneDot_VerticalAlign() {
        hideEverything();
        showThisUnitLine();
        continueBtn.visible = true;
        physicalColumn.visible = true;
        surfaceRow.visible = true;
        distanceRow.visible = true;
        vAlignBox.visible = true;
        resetGearA.visible = true;
        adjustGearA.visible = true;
        infoImageArea.height = 120;
    }
    function showPhysicalAlignmentOneDot_HorizontalAlign() {
        hideEverything();
        continueBtn.visible = true;
        physicalColumn.visible = true;
        resetGearB.visible = true;
        adjustGearB.visible = true;
        hAlignBox.visible = true;
        infoImageArea.height = 120;
    }
    function hideInfo() {
        physicalColumn.visible = false;
        unitLines.hideAll();
        topLine.visible = false;
        bottomLine.visible = false;
        infoBox.visible = false;
        vAlignBox.visible = false;
        hAlignBox.visible = false;
        pressAndHold.visible = false;
    }
    function resetLaserAlignRadioButtons() {
        var rows = [surfaceRow, distanceRow];
        for (var r = 0; r < rows.length; ++r)
            for (var i = 0; i < rows[r].children.length; ++i)
                if (rows[r].children[i].objectName === "togglebtn")
                    rows[r].children[i].checked = false;
        evenRadio.checked = true;
        farRadio.checked = true;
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
    SingleRedLine { id: topLine; objectName: "topLine"; visible: false; text: laserRoot.fixFingerTouchModuleTextOn }
    SingleRedLine { id: bottomLine; objectName: "bottomLine"; visible: false; atBottom: true; text: laserRoot.fixFingerTouchModuleTextOn }

    Repeater {
        id: dots
        model: 0
        LaserDot { screen: laserRoot; kvl3: false }
    }

    Column {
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
            InfoImageBox { id: vAlignBox; objectName: "vAlignBox"; image: "qrc:/Res/V_Align.png"; visible: false }
            InfoImageBox { id: hAlignBox; objectName: "hAlignBox"; image: "qrc:/Res/H_Align.png"; visible: false }
        }
        Item {
            id: textArea
            objectName: "textArea"
            width: 700
            height: 130
            Column {
                id: physicalColumn
                objectName: "physicalColumn"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: false
                FadeBehavior on visible {}
                spacing: 4
                Row {
                    id: surfaceRow
                    objectName: "surfaceRow"
                    FadeBehavior on visible {}
                    spacing: 12
                    WrappingText { maximumWidth: laserRoot.textWidthLimit; text: laserRoot.surfaceFlatnessText; font.pixelSize: 18 }
                    RadioButton { id: evenRadio; bIndex: 6004; text: laserRoot.surfaceEven; unToggleOthers: true; checked: true }
                    RadioButton { bIndex: 6005; text: laserRoot.surfaceModerate; unToggleOthers: true }
                    RadioButton { bIndex: 6006; text: laserRoot.surfaceUneven; unToggleOthers: true }
                }
                Row {
                    id: distanceRow
                    objectName: "distanceRow"
                    FadeBehavior on visible {}
                    spacing: 12
                    WrappingText { maximumWidth: laserRoot.textWidthLimit; text: laserRoot.distanceToTouchUnitText; font.pixelSize: 18 }
                    RadioButton { id: farRadio; bIndex: 6001; text: laserRoot.laserFarText; unToggleOthers: true; checked: true }
                    RadioButton { bIndex: 6002; text: laserRoot.laserMediumText; unToggleOthers: true }
                    RadioButton { bIndex: 6003; text: laserRoot.laserCloseText; unToggleOthers: true }
                }
                Column {
                    id: gearTexts
                    WrappingText { id: resetGearA; objectName: "resetGearAText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.resetGearAText; font.pixelSize: 18; FadeBehavior on visible {} }
                    WrappingText { id: resetGearB; objectName: "resetGearBText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.resetGearBText; font.pixelSize: 18; FadeBehavior on visible {} }
                    WrappingText { id: adjustGearB; objectName: "adjustGearBText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustGearBText; font.pixelSize: 18; FadeBehavior on visible {} }
                    WrappingText { id: adjustGearA; objectName: "adjustGearAText"; maximumWidth: laserRoot.textWidthLimit; visible: false; text: laserRoot.adjustGearAText; font.pixelSize: 18; FadeBehavior on visible {} }
                }
            }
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
    DisturbanceOverlay { id: disturbance; objectName: "disturbanceOverlay"; screen: laserRoot }
    LoadingCover { objectName: "loadingCover"; visible: laserRoot.isLoading }
}
