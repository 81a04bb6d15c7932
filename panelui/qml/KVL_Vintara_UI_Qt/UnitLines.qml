import QtQuick 2.0

// The red lines along the top edge, one per touch unit.
Item {
    id: lines
    property int totalLasers: 0
    property real screenWidth: 0  // logical pixels
    anchors.fill: parent

    // Shows the line of every unit except one, with text.
    function showAllBut(except, text) {
        for (var i = 0; i < repeater.count; ++i) {
            var l = repeater.itemAt(i);
            l.shown = i !== except;
            l.label = text;
        }
    }
    function showOnly(index, text) {
        for (var i = 0; i < repeater.count; ++i) {
            var l = repeater.itemAt(i);
            l.shown = i === index;
            l.label = text;
        }
    }
    function hideAll() {
        for (var i = 0; i < repeater.count; ++i)
            repeater.itemAt(i).shown = false;
    }

    Repeater {
        id: repeater
        model: lines.totalLasers
        Item {
            property bool shown: false
            property string label: ""
            objectName: "unitLine"
            visible: shown
            FadeBehavior on visible {}
            x: (2 * index + 1) * lines.screenWidth / (2 * lines.totalLasers)
            Rectangle { objectName: "unitBar"; width: 5; height: 25; color: "red" }
            BarText { objectName: "unitBarText"; text: parent.label; barX: parent.x; screenWidth: lines.width }
        }
    }
}
