import QtQuick 2.0

// White cover with a turning indicator while a view is loading.
Rectangle {
    anchors.fill: parent
    color: "white"
    FadeBehavior on visible { duration: 200 }
    MouseArea { anchors.fill: parent }
    LoadingIndicator { anchors.centerIn: parent; isBlack: true }
}
