import QtQuick 2.0

// A blue box with an instruction picture and a soft shadow.
Item {
    property url image: ""
    width: 250
    height: 120
    FadeBehavior on visible {}
    BorderImage {
        anchors.fill: parent
        anchors.margins: -8
        source: "qrc:/Res/shadow.png"
        border { left: 10; top: 10; right: 10; bottom: 10 }
        opacity: 0.7
    }
    Rectangle {
        anchors.fill: parent
        color: "#039be5"
        clip: true
        Image {
            anchors.centerIn: parent
            width: parent.width * 0.8
            height: parent.height * 0.8
            fillMode: Image.PreserveAspectFit
            source: parent.parent.image
            smooth: true
        }
    }
}
