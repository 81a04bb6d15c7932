import QtQuick 2.4

// A status-bar label: icon and text for the active state, others for the
// inactive one. A text wider than textRoom wraps onto a second line; what
// does not fit on two lines is shortened with an ellipsis.
Row {
    id: label
    property bool isActive: false
    property url statusIcon: ""
    property url altStatusIcon: ""
    property string statusText: ""
    property string altStatusText: ""
    property real textRoom: Number.POSITIVE_INFINITY
    // What the label takes besides its text, and its text's own width on
    // one line and on two.
    readonly property real iconWidth: icon.visible ? icon.width + spacing : 0
    readonly property real naturalTextWidth: labelText.implicitWidth
    readonly property real twoLineTextWidth: Math.min(naturalTextWidth, widestOfTwoLines(labelText.text))
    signal clicked()
    spacing: 4

    // The width of the wider line when the text is split at the space that
    // makes its two lines most even.
    function widestOfTwoLines(text) {
        var words = text.split(" ");
        var widest = Number.POSITIVE_INFINITY;
        for (var i = 1; i < words.length; ++i) {
            widest = Math.min(widest, Math.max(metrics.advanceWidth(words.slice(0, i).join(" ")),
                                               metrics.advanceWidth(words.slice(i).join(" "))));
        }
        return Math.ceil(widest) + 1;
    }

    FontMetrics { id: metrics; font: labelText.font }
    Image {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        smooth: true
        source: label.isActive ? label.statusIcon : label.altStatusIcon
        visible: source != ""
    }
    Text {
        id: labelText
        objectName: "statusLabelText"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, label.textRoom)
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.family: "Arial"
        font.pixelSize: 12
        color: "white"
        text: label.isActive ? label.statusText : label.altStatusText
    }
}
