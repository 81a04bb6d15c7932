import QtQuick 2.0
import com.kvl 1.0

// The troubleshooting page: pause/resume, run-on-startup, the camera preview
// and the blob overlay.
Item {
    id: page
    width: 500
    height: 500

    property int sensorResolution1: 0
    property int sensorResolution2: 0
    property int videoWidth: 640
    property int videoHeight: 480
    property double processingTime: -1
    property bool isAutoStart: true
    property bool autoStartControlsVisible: true
    property int counter: 0
    property string sendProblemBtnTitle: "report problem"

    function open() { visible = true; }
    function close() { visible = false; }
    function toggleLowProfile() { lowProfile.checked = true; highProfile.checked = false; }
    function toggleHighProfile() { lowProfile.checked = false; highProfile.checked = true; }
    function showOffsetCorrectionBtn() { offsetBtn.visible = true; }
    function setSensorResolution() {}
    function updateImage() {
        counter = counter + 1;
        previewImage.source = "image://preview/" + counter;
    }
    function populateBlobs() {
        var layer = layers.itemAt(blobs.getSensorID());
        if (!layer)
            return;
        var n = Math.min(blobs.length(), 10);
        var entries = [];
        for (var i = 0; i < n; ++i)
            entries.push({ "x": blobs.getX(i), "y": blobs.getY(i), "w": blobs.getWidth(i),
                           "h": blobs.getHeight(i), "id": blobs.getId(i), "area": blobs.getArea(i) });
        layer.entries = entries;
    }

    BlobContainer { id: blobs; objectName: "blobs" }

    // Its rows fit the page area of the window's fixed size, down to the last
    // line of the help text.
    Column {
        x: 10
        spacing: 8
        Text { text: mainRoot.troubleshootingTitle; font.family: "Arial"; font.pixelSize: 24 }
        Row {
            spacing: 10
            SimpleButton {
                objectName: "pauseResumeCalibBtn"
                minimumWidth: 160
                isToggle: true
                buttonText: mainRoot.pauseResumeBtnTitle
                altButtonText: mainRoot.pauseResumeBtnAltTitle
                bIndex: 11
                altBIndex: 12
            }
            SimpleButton { id: offsetBtn; objectName: "troubleshootOffsetBtn"; minimumWidth: 160; visible: false; buttonText: mainRoot.troubleshootOffsetText; bIndex: 42 }
        }
        // Long texts shrink the row so that it keeps within the page area.
        Row {
            objectName: "autoStartRow"
            spacing: 15
            visible: page.autoStartControlsVisible
            scale: Math.min(1, (page.width - 20) / width)
            transformOrigin: Item.Left
            Checkbox { objectName: "autoStartCheckbox"; bIndex: 28; altIndex: 29; isToggled: page.isAutoStart }
            Text { objectName: "autoStartLabel"; anchors.verticalCenter: parent.verticalCenter; text: mainRoot.isAutoStartTitle; font.pixelSize: 12 }
            Text {
                objectName: "troubleshootDocLink"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(200, implicitWidth)  // the whole link, never elided
                text: mainRoot.showTroubleShootDocBtnTitle
                font.pixelSize: 12
                font.underline: true
                color: "blue"
                MouseArea { anchors.fill: parent; onClicked: mainRoot.onButtonEvent(32, "") }
            }
        }
        // Controls that nothing shows; they keep their codes.
        Row {
            spacing: 10
            visible: false
            SimpleButton { objectName: "resetBtn"; buttonText: mainRoot.resetBtnTitle; bIndex: 20 }
            SimpleButton { objectName: "sendProblemBtn"; buttonText: page.sendProblemBtnTitle; bIndex: 21 }
            SimpleButton { objectName: "camscopeBtn"; buttonText: mainRoot.camscopeBtnTitle; bIndex: 2000 }
        }
        Row {
            spacing: 15
            visible: false
            Text { text: "Sensor Profiles: "; font.pixelSize: 12 }
            RadioButton { id: lowProfile; bIndex: 16; text: "low"; checked: true }
            RadioButton { id: highProfile; bIndex: 17; text: "high" }
        }
        Rectangle {
            id: canvas
            objectName: "blobCanvas"
            width: 480
            height: 360
            color: "black"
            clip: true

            // The camera preview lies on the black canvas; the blob boxes are drawn over it.
            Image {
                id: previewImage
                objectName: "previewImage"
                width: 640
                height: 480
                anchors.centerIn: parent
                scale: 0.75
                asynchronous: true
                cache: false
                fillMode: Image.Stretch
                source: "image://preview/0"
            }
            Repeater {
                id: layers
                model: 10
                Item {
                    property var entries: []
                    anchors.fill: parent
                    Repeater {
                        model: parent.entries
                        Item {
                            property var blob: modelData
                            Rectangle {
                                id: box
                                objectName: "blobBox"
                                x: (blob.x - blob.w / 2) / page.videoWidth * 480
                                y: (blob.y - blob.h / 2) / page.videoHeight * 360
                                width: blob.w
                                height: blob.h
                                visible: blob.w !== 0
                                color: "transparent"
                                border.width: 2
                                border.color: "red"
                            }
                            Column {
                                objectName: "blobLabels"
                                x: blob.x > 470 ? box.x - 100 : box.x + box.width + 5
                                y: box.y
                                Text { color: "yellow"; font.pixelSize: 10; text: "ID: " + blob.id }
                                Text { color: "yellow"; font.pixelSize: 10; text: "x: " + blob.x + " / y: " + blob.y }
                                Text { color: "yellow"; font.pixelSize: 10; text: "Size: " + blob.area }
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "processingTimeText"
                x: 4
                y: 2
                color: "white"
                font.pixelSize: 12
                text: page.processingTime === -1 ? "" : page.processingTime + " ms"
            }
        }
        Text { width: 480; wrapMode: Text.WordWrap; text: mainRoot.troubleshootingHelpText; font.pixelSize: 12 }
    }
}
