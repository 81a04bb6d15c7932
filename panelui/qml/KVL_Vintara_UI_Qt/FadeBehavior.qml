import QtQuick 2.15

// Fades an item in or out when its visibility changes ("FadeBehavior on
// visible {}"): a shown item is visible at once and its opacity rises from
// where it stands, a hidden one stays visible while it fades out and is
// hidden at the end.
Behavior {
    id: fade
    property int duration: 400
    readonly property Item item: targetProperty.object

    SequentialAnimation {
        // An item that was hidden starts from transparent.
        ScriptAction { script: if (!fade.item.visible) fade.item.opacity = 0 }
        PropertyAction { value: true }
        NumberAnimation {
            target: fade.item
            property: "opacity"
            to: fade.targetValue ? 1 : 0
            duration: fade.duration
            easing.type: Easing.InOutCubic
        }
        PropertyAction {}
    }
}
