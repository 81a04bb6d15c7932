import QtQuick 2.0

// The red lines along the top edge, one per touch unit.
Item {
    id: lines
    property int totalLasers: 0
    property real screenWidth: 0  // logical pixels
    // The texts beside the lines of the units to switch off and beside the
    // line of the one unit to fix, bound to the screen's texts so that a new
    // text shows at once.
    property string switchOffText: ""
    property string fixThisText: ""
    // Whether each unit's line shows, and whether that is the unit to fix.
    property var shownUnits: []
    property bool showsUnitToFix: false
    readonly property string label: showsUnitToFix ? fixThisText : switchOffText
    // How far down the texts of the shown lines reach; 0 when none shows.
    readonly property real textBottom: {
        var bottom = 0;
        for (var i = 0; i < repeater.count; ++i) {
            var line = repeater.itemAt(i);
            if (line && line.shown)
                bottom = Math.max(bottom, line.textBottom);
        }
        return bottom;
    }
    anchors.fill: parent
    onTotalLasersChanged: shownUnits = []

    // Shows the line of every unit except one, to switch off.
    function showAllBut(except) {
        showsUnitToFix = false;
        showWhere(function(i) { return i !== except; });
    }
    // Shows the line of the unit to fix.
    function showOnly(index) {
        showsUnitToFix = true;
        showWhere(function(i) { return i === index; });
    }
    function hideAll() {
        showWhere(function() { return false; });
    }
    function showWhere(shows) {
        var shown = [];
        for (var i = 0; i < totalLasers; ++i)
            shown.push(shows(i));
        shownUnits = shown;
    }

    function barX(index) {
        return (2 * index + 1) * screenWidth / (2 * totalLasers);
    }
    // A line's text keeps to its side of the middle between its bar and the
    // next shown bar on either side, so that neighbouring texts keep apart.
    function leftLimit(index) {
        for (var i = index - 1; i >= 0; --i) {
            if (shownUnits[i])
                return (barX(i) + 5 + barX(index)) / 2;
        }
        return 0;
    }
    function rightLimit(index) {
        for (var i = index + 1; i < totalLasers; ++i) {
            if (shownUnits[i])
                return (barX(index) + 5 + barX(i)) / 2;
        }
        return width;
    }

    Repeater {
        id: repeater
        model: lines.totalLasers
        Item {
            readonly property bool shown: lines.shownUnits[index] === true
            readonly property real textBottom: y + barText.y + barText.height
            objectName: "unitLine"
            visible: shown
            FadeBehavior on visible {}
            x: lines.barX(index)
            Rectangle { objectName: "unitBar"; width: 5; height: 25; color: "red" }
            BarText {
                id: barText
                objectName: "unitBarText"
                text: lines.label
                barX: parent.x
                leftLimit: lines.leftLimit(index)
                rightLimit: lines.rightLimit(index)
            }
        }
    }
}
