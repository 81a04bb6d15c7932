import QtQuick 2.0

// A number field: 30 px high, a 70 px input of digits with a grey
// placeholder while empty. setText changes the text until the user types.
Rectangle {
    id: field
    property string placeholder: ""
    property bool userTyped: false
    property alias input: input

    function setText(t) { if (!userTyped) input.text = t }
    function getText() { return input.text }

    height: 30
    width: 70
    radius: 5
    color: "#55FFFFFF"

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 5
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: 16
        validator: RegExpValidator { regExp: /[0-9]*/ }
        inputMethodHints: Qt.ImhDigitsOnly
        clip: true
        Keys.onPressed: field.userTyped = true
    }
    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        text: field.placeholder
        color: "grey"
        font.pixelSize: 14
        visible: input.text.length === 0
    }
}
