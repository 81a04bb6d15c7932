.pragma library
// Copies the dot list into the dot items and the debug marks of a laser screen.
// The list holds screen pixels, the screen is laid out in logical ones.
function update(screen, dots, debugDots, list, copyGreen) {
    var r = screen.pixelRatio;
    var n = list.length();
    if (dots.count !== n) {
        dots.model = n;
        debugDots.count = n;
    }
    for (var i = 0; i < n; ++i) {
        var d = dots.itemAt(i);
        var x = list.getX(i) / r, y = list.getY(i) / r;
        d.x = x - 20;
        d.y = y - 20;
        d.accuracy = list.getAccuracy(i);
        d.active = list.isActive(i);
        d.busy = list.isBusy(i);
        d.handIcon = list.isHandIcon(i);
        d.handIconInverted = list.isHandIconInverted(i);
        d.rightAlignInfo = list.isRightAlignInfo(i);
        d.leftAlignInfo = list.isLeftAlignInfo(i);
        d.dotVisible = list.isVisible(i);
        d.intensity = list.getIntensity(i);
        d.maxIntensity = list.getMaxIntensity(i);
        d.customDoneText = list.getCustomDoneText(i);
        d.attachMarkerAngle = list.getAttachMarkerAngle(i);
        d.infoType = list.getInfoType(i);
        d.customAccuracyText = list.getCustomAccuracyText(i);
        if (copyGreen)
            d.changeToGreen = list.getChangeToGreen(i);
        var dx = x - list.getDebugX2(i) / r, dy = y - list.getDebugY2(i) / r;
        d.shift = Math.round(1000 * Math.sqrt(dx * dx + dy * dy) / screen.height) / 1000;
        if (d.busy)
            d.restartBusy();
        var red = debugDots.redDots.itemAt(i);
        red.x = list.getDebugX(i) / r - 5;
        red.y = list.getDebugY(i) / r - 5;
        var purple = debugDots.purpleDots.itemAt(i);
        purple.x = list.getDebugX2(i) / r - 5;
        purple.y = list.getDebugY2(i) / r - 5;
    }
}
