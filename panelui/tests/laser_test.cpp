// The laser-alignment wizard: the dot list the exports maintain, the dot
// display, the state table and the two screens.

#include <algorithm>
#include <cmath>

#include <QEasingCurve>
#include <QMouseEvent>

#include "blobcontainer.h"
#include "panel_host.h"

using namespace panel_test;

namespace {

// Reads the property through onUiGet, the way every read of a QML object in these tests goes, and
// returns it as a QVariant; a name the object lacks gives an invalid QVariant.
QVariant prop(QObject* o, const char* name)
{
    return onUiGet<QVariant>([=] { return o->property(name); });
}

// The dot items of the view, in list order.
QList<QQuickItem*> dotItemsOnUi()
{
    // An item counts as a dot only when both properties exist on it, which keeps the screen's
    // other items out of the list.
    QList<QQuickItem*> dots;
    for (QQuickItem* i : visualItems(qobject_cast<QQuickItem*>(laserroot)))
        if (i->property("kvl3").isValid() && i->property("shift").isValid())
            dots.append(i);
    // Sorting by x gives list order only when the dots are laid left to right, as threeDots lays
    // them (x 100, 300, 500); then item i shows record i.
    std::sort(dots.begin(), dots.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    return dots;
}

// dotItemsOnUi is for code already inside onUi, onUiGet or a waitUntil condition; this wrapper
// fetches the same list from the test's side.
QList<QQuickItem*> dotItems()
{
    return onUiGet<QList<QQuickItem*>>(dotItemsOnUi);
}

// Accuracy changes animate for 200 ms: waits until every dot shows the
// accuracy of its record.
void waitForDots()
{
    // Compares only as many pairs as the shorter of the item list and the record list, so extra
    // items or records are not waited on.
    ASSERT_TRUE(waitUntil([] {
        const QList<QQuickItem*> dots = dotItemsOnUi();
        for (int i = 0; i < dots.size() && i < laserAlignDots->records.size(); ++i)
            if (dots[i]->property("accuracy").toInt() != laserAlignDots->records[i].accuracy)
                return false;
        // Also true at once when there are no dots or no records.
        return true;
    }));
}

// Waits for the screen's visibility fades to end (they run 200 or 400 ms).
void waitForFades()
{
    // fadesSettled looks at the whole laser screen, so this also waits for fades unrelated to the
    // part being checked.
    ASSERT_TRUE(waitUntil([] { return fadesSettled(qobject_cast<QQuickItem*>(laserroot)); }));
}

// Whether an item of the screen is shown once the fades have ended.
bool shown(QObject* parent, const char* name)
{
    // A part that is fading out still reports visible while its opacity drops
    // (VisibilityChangesFade checks this), so reading before the fades end could count it as
    // shown.
    waitForFades();
    return prop(item(parent, name), "visible").toBool();
}

// Shorthand for parts that hang directly under the laser screen's root.
bool shown(const char* name) { return shown(laserroot, name); }

QColor dotColour(QQuickItem* dot)
{
    // The colour belongs to the dot's "dotCircle" child, not to the dot item itself; an inactive
    // dot shows alpha 0 there.
    return onUiGet<QColor>([=] { return item(dot, "dotCircle")->property("color").value<QColor>(); });
}

// Starts the panel with a chosen laser screen and shows it; every test below begins with startWith
// or its own startPanel.
class LaserTest : public PanelTest {
protected:
    // laserModel 1 is the edition screen in the tests below, 0 the own-unit screen, and 2 loads
    // neither (UnknownLaserModelLoadsNoScreen).
    void startWith(int model)
    {
        StartArgs a;
        a.laserModel = model;
        startPanel(a);
        onUi([] { showLaserAlign(); });
        // The dot list must exist once the screen shows, or every later read of
        // laserAlignDots->records would go through a null pointer.
        ASSERT_NE(laserAlignDots, nullptr);
    }

    void threeDots()
    {
        onUi([] {
            // Three dots on one row at x 100, 300 and 500, y 300; each reference point sits 10 px
            // right and 10 px below its dot.
            int dots[] = {100, 300, 300, 300, 500, 300};
            int refs[] = {110, 310, 310, 310, 510, 310};
            // The radius 7.9 ends as a debugRadius of 7, which the next test checks.
            setLaserAlignDots(dots, refs, 3, 7.9);
        });
    }
};

TEST_F(LaserTest, SetDotsBuildsTheListAndTheDotItems)
{
    startWith(0);
    threeDots();
    ASSERT_EQ(laserAlignDots->records.size(), 3);
    EXPECT_DOUBLE_EQ(prop(laserroot, "debugRadius").toDouble(), 7.0);
    // A fresh record takes its reference point as debugX/debugY and its own position as
    // debugX2/debugY2, with every flag off and -1 for the marker angle and info type.
    const Blob2& d = laserAlignDots->records[1];
    EXPECT_EQ(d.x, 300);
    EXPECT_EQ(d.y, 300);
    EXPECT_EQ(d.debugX, 310);
    EXPECT_EQ(d.debugY, 310);
    EXPECT_EQ(d.debugX2, 300);
    EXPECT_EQ(d.debugY2, 300);
    EXPECT_TRUE(d.visible);
    EXPECT_EQ(d.attachMarkerAngle, -1);
    EXPECT_EQ(d.infoType, -1);
    EXPECT_FALSE(d.active || d.busy || d.handIcon || d.changeToGreen);

    const QList<QQuickItem*> dots = dotItems();
    ASSERT_EQ(dots.size(), 3);
    // 300 - 20 = 280: the item's corner sits 20 px up and left of the point it centres on.
    EXPECT_EQ(prop(dots[1], "x").toDouble(), 280.0) << "centred on the dot position";
    EXPECT_EQ(prop(dots[1], "y").toDouble(), 280.0);

    // Moving needs the same count and waits for the next refresh.
    onUi([] {
        int moved[] = {150, 350, 350, 350, 550, 350};
        int refs[] = {0, 0, 0, 0, 0, 0};
        // A count of 2 does not match the three records, so the whole call is ignored and record 0
        // keeps x 100.
        setLaserAlignDotPos(moved, refs, 2);
    });
    EXPECT_EQ(laserAlignDots->records[0].x, 100);
    onUi([] {
        int moved[] = {150, 350, 350, 350, 550, 350};
        int refs[] = {1, 2, 3, 4, 5, 6};
        // With the matching count, positions and references are both replaced: record 2 gets x 550
        // and debugX refs[4] = 5.
        setLaserAlignDotPos(moved, refs, 3);
    });
    EXPECT_EQ(laserAlignDots->records[2].x, 550);
    EXPECT_EQ(laserAlignDots->records[2].debugX, 5);
    // 480 is the old 500 - 20; the item still stands where it did before the move.
    EXPECT_EQ(prop(dotItems()[2], "x").toDouble(), 480.0) << "not refreshed yet";
    // Any blobChangeToGreen call refreshes the items, here with a harmless false on dot 0.
    onUi([] { blobChangeToGreen(false, 0); });
    // 550 - 20 = 530 after the refresh.
    EXPECT_EQ(prop(dotItems()[2], "x").toDouble(), 530.0);
}

TEST_F(LaserTest, DotColoursFollowAccuracyThresholdAndFlags)
{
    startWith(0);
    threeDots();
    const QColor done("#0a8f08"), active("#039be5");
    onUi([] {
        // Index 7 is outside the three dots, and dot 2 is left out, so only dots 0 and 1 become
        // active.
        int active[] = {0, 1, 7};
        setActiveLaserAlignDots(active, 3);
        // A null position keeps the measured point (debugX2/debugY2) as it was.
        setLaserAlignAccuracy(98, 0, nullptr);
        setLaserAlignAccuracy(99, 1, nullptr);
    });
    waitForDots();
    EXPECT_EQ(laserAlignDots->records[0].debugX2, 100) << "no position given: the measured one stays";
    EXPECT_EQ(laserAlignDots->records[0].debugY2, 300);
    QList<QQuickItem*> dots = dotItems();
    // The starting threshold lies between 98 and 99: an active dot shows the blue until its
    // accuracy reaches it.
    EXPECT_EQ(dotColour(dots[0]), active) << "98 is below the threshold";
    EXPECT_EQ(dotColour(dots[1]), done) << "99 reaches it";
    EXPECT_EQ(dotColour(dots[2]).alpha(), 0) << "inactive";
    EXPECT_TRUE(prop(item(dots[1], "checkMark"), "visible").toBool());

    onUi([] {
        int pos[] = {321, 654};
        // A given position replaces the measured point: (321, 654) for dot 2.
        setLaserAlignAccuracy(100, 2, pos);
        setPartialColor(true);
        // changeToGreen turns dot 0 green even though its 98 is below the threshold.
        blobChangeToGreen(true, 0);
    });
    waitForDots();
    EXPECT_EQ(laserAlignDots->records[2].debugX2, 321);
    EXPECT_EQ(laserAlignDots->records[2].debugY2, 654);
    EXPECT_EQ(dotColour(dots[2]), done) << "partial changes nothing on this screen";
    EXPECT_EQ(dotColour(dots[0]), done) << "changeToGreen";

    // Dot 1 (99) falls below a raised threshold and shows its active colour;
    // an empty list clears every active flag and refreshes the dots.
    onUi([] { setLaserAlignAccuracyThreshold(101); });
    // Raising the threshold recolours at once, with no waitForDots, because the accuracy itself
    // does not change.
    EXPECT_EQ(dotColour(dots[1]), active);
    // A null list with count 0 clears the active flag of every record.
    onUi([] { setActiveLaserAlignDots(nullptr, 0); });
    for (const Blob2& d : laserAlignDots->records)
        EXPECT_FALSE(d.active);
    EXPECT_EQ(dotColour(dots[1]).alpha(), 0);
}

TEST_F(LaserTest, EditionScreenShowsPartialDoneDotsYellow)
{
    startWith(1);
    threeDots();
    onUi([] {
        // 95 reaches the lowered threshold of 90; with partial colour on, this screen shows such a
        // dot yellow instead of green.
        setLaserAlignAccuracyThreshold(90);
        setPartialColor(true);
        setLaserAlignAccuracy(95, 0, nullptr);
        // Dot 1 is inactive; on the edition screen changeToGreen does not make it visible.
        blobChangeToGreen(true, 1);
    });
    waitForDots();
    const QList<QQuickItem*> dots = dotItems();
    EXPECT_EQ(dotColour(dots[0]), QColor("#ffff00"));
    EXPECT_EQ(dotColour(dots[1]).alpha(), 0) << "the edition screen takes no changeToGreen";
    onUi([] { setPartialColor(false); });
    // Partial colour off turns the same 95% dot green, without any accuracy change.
    EXPECT_EQ(dotColour(dots[0]), QColor("#0a8f08"));
}

TEST_F(LaserTest, PerDotSettersIgnoreIndicesOutsideTheList)
{
    startWith(0);
    threeDots();
    const QVector<Blob2> before = onUiGet<QVector<Blob2>>([] { return laserAlignDots->records.toVector(); });
    onUi([] {
        // -1, 3 and 1000 all fall outside a list of three; each per-dot setter must leave every
        // record as it was.
        for (int i : {-1, 3, 1000}) {
            blobChangeToGreen(true, i);
            setLaserAlignAccuracy(50, i, nullptr);
            setLaserAlignCustomDoneText(i, "done");
            setLaserAlignInfoType(i, 1);
            setLaserAlignDotIntensity(1, 2, i);
            setAttachMarkerAngle(i, 45);
            setDotVisible(i, false);
            setCustomAccuracyText(i, "x");
        }
    });
    const QVector<Blob2> after = onUiGet<QVector<Blob2>>([] { return laserAlignDots->records.toVector(); });
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        // Only four fields are compared; they are the ones the setters above would change.
        EXPECT_EQ(after[i].accuracy, before[i].accuracy);
        EXPECT_EQ(after[i].changeToGreen, before[i].changeToGreen);
        EXPECT_EQ(after[i].visible, before[i].visible);
        EXPECT_EQ(after[i].infoType, before[i].infoType);
    }
}

TEST_F(LaserTest, DotSettersReachTheDotItems)
{
    startWith(0);
    threeDots();
    // Every case below acts on dot 1; dot 0 is used afterwards to show that other dots stay
    // unchanged.
    QQuickItem* dot = dotItems()[1];
    struct Case {
        const char* what;
        std::function<void()> set;
        const char* property;
        QVariant expected;
    };
    const Case cases[] = {
        {"intensity", [] { setLaserAlignDotIntensity(12.5, 200, 1); }, "intensity", 12.5},
        {"intensity maximum", [] {}, "maxIntensity", 200.0},
        {"marker angle", [] { setAttachMarkerAngle(1, 45); }, "attachMarkerAngle", 45},
        {"gear hint", [] { setLaserAlignInfoType(1, 2); }, "infoType", 2},
        {"hidden dot", [] { setDotVisible(1, false); }, "visible", false},
        {"shown again", [] { setDotVisible(1, true); }, "visible", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each setter runs, then the fades end before the property is read, so the hidden-dot case
        // reads false and not a half-faded true.
        onUi(c.set);
        waitForFades();
        EXPECT_EQ(prop(dot, c.property), c.expected);
    }
    // The marker aid shows because the angle of 45 set in the earlier case is still in force.
    EXPECT_TRUE(shown(dot, "markerAid"));
    onUi([] { setAttachMarkerAngle(1, -1); });
    EXPECT_FALSE(shown(dot, "markerAid")) << "-1 hides the marker aid";
    // Dot 0 keeps the -1 every record starts with.
    EXPECT_EQ(prop(dotItems()[0], "attachMarkerAngle").toInt(), -1) << "other dots unchanged";

    // Root settings of the view.
    onUi([] {
        // The option strings are ';'-separated lists and are stored on the root exactly as given;
        // the indexes are stored as given too.
        setIsLoadedLaserUI(false);
        setLaserAlignBezelOptions("wide;narrow;");
        setBezelOptionSelect(1);
        setLaserAlignClosenessOptions("near;far;");
        setLaserClosenessOptionSelect(2);
    });
    EXPECT_TRUE(shown("loadingCover"));
    EXPECT_EQ(prop(laserroot, "bezelOptionStr").toString(), QStringLiteral("wide;narrow;"));
    EXPECT_EQ(prop(laserroot, "bezelOptionIndex").toInt(), 1);
    EXPECT_EQ(prop(laserroot, "closenessOptionStr").toString(), QStringLiteral("near;far;"));
    EXPECT_EQ(prop(laserroot, "closenessOptionIndex").toInt(), 2);
    onUi([] { setIsLoadedLaserUI(true); });
    EXPECT_FALSE(shown("loadingCover"));
}

TEST_F(LaserTest, LabelTextsAndTheirEncodings)
{
    startWith(0);
    threeDots();
    onUi([] {
        setLaserAlignAccuracy(40, 0, nullptr);
        // Neither the euro sign nor a character beyond the basic plane is Latin-1:
        // each becomes one "?".
        setCustomAccuracyText(0, "Genauigkeit \xE2\x82\xAC \xF0\x9F\x98\x80");
        // A custom done text replaces the whole label, so dot 1 shows "grün" and no accuracy; dot
        // 0's custom text is only a prefix before ": 40%".
        setLaserAlignAccuracy(60, 1, nullptr);
        setLaserAlignCustomDoneText(1, "gr\xFCn");  // Latin-1
        int hands[] = {2};
        // true sets both handIcon and handIconInverted on record 2.
        setShowHandOnDots(hands, 1, true);
        // The byte is read as Latin-1, so it arrives as the micro sign that the UTF-8 bytes in the
        // expectation spell.
        setLaserAlignDebugText("\xB5m");
    });
    waitForDots();
    const QList<QQuickItem*> dots = dotItems();
    EXPECT_EQ(prop(item(dots[0], "accuracyLabel"), "text").toString(), QString::fromUtf8("Genauigkeit ? ?: 40%"));
    EXPECT_EQ(prop(item(dots[1], "accuracyLabel"), "text").toString(), QString::fromUtf8("gr\xC3\xBCn"));
    EXPECT_TRUE(laserAlignDots->records[2].handIcon);
    EXPECT_TRUE(laserAlignDots->records[2].handIconInverted);
    EXPECT_TRUE(prop(item(dots[2], "handHint"), "visible").toBool());
    // The text stands beside the hand, not below it.
    const std::pair<QRectF, QRectF> hint = onUiGet<std::pair<QRectF, QRectF>>([&] {
        // Both rectangles are read in scene coordinates after one grab, so their positions come
        // from the same layout.
        widget(laseralignViewer)->grabFramebuffer();  // lays out the hint
        auto sceneRect = [&](const char* name) {
            QQuickItem* i = item(dots[2], name);
            return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        };
        return std::make_pair(sceneRect("handImage"), sceneRect("pressAndHoldLabel"));
    });
    // The label starts at or right of the hand's right edge and its top is above the hand's
    // bottom: beside it, not under it.
    EXPECT_GE(hint.second.left(), hint.first.right());
    EXPECT_LT(hint.second.top(), hint.first.bottom());
    EXPECT_EQ(prop(laserroot, "debugText").toString(), QString::fromUtf8("\xC2\xB5m"));
}

TEST_F(LaserTest, GearAndSideHints)
{
    startWith(0);
    threeDots();
    QQuickItem* dot = dotItems()[0];
    // The hint's text is the text of its first child that has a text property; an empty string
    // means no such child.
    auto hintText = [=](const char* hint) {
        return onUiGet<QString>([=] {
            for (QQuickItem* child : item(dot, hint)->childItems())
                if (child->property("text").isValid())
                    return child->property("text").toString();
            return QString();
        });
    };
    auto hintShown = [=](const char* hint) { return shown(dot, hint); };

    struct Case {
        const char* what;
        std::function<void()> set;
        const char* hint;
        bool shown;
        const char* text;
    };
    // Side hints: left gives Gear-A on a unit above and Gear-B once flipped; right gives Gear-B.
    // Gear hints: info type 0 gives Gear-A, 1 gives Gear-B, -1 hides the hint.
    const Case cases[] = {
        {"no hints at first", [] {}, "sideHint", false, nullptr},
        {"left hint", [] { int i[] = {0}; setLeftAlignOnDots(i, 1); }, "sideHint", true, "Adjust Gear-A"},
        {"flipped unit swaps the texts", [] { FlipLaserPos(); }, "sideHint", true, "Adjust Gear-B"},
        {"right hint on a flipped unit", [] { ResetLaserPos(); setLeftAlignOnDots(nullptr, 0); int i[] = {0}; setRightAlignOnDots(i, 1); }, "sideHint", true, "Adjust Gear-B"},
        {"a done dot needs no side hint", [] { blobChangeToGreen(true, 0); }, "sideHint", false, nullptr},
        {"gear hint: vertical", [] { setLaserAlignInfoType(0, 0); }, "gearHint", true, "Adjust Gear-A"},
        {"gear hint: clockwise", [] { setLaserAlignInfoType(0, 1); }, "gearHint", true, "Adjust Gear-B"},
        {"gear hint: none", [] { setLaserAlignInfoType(0, -1); }, "gearHint", false, nullptr},
    };
    // The cases run in order on the same dot, and each builds on the state the one before left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onUi(c.set);
        EXPECT_EQ(hintShown(c.hint), c.shown);
        // Cases with a null text check only whether the hint shows.
        if (c.text) {
            EXPECT_EQ(hintText(c.hint), QString::fromLatin1(c.text));
        }
    }
}

TEST_F(LaserTest, BusyLabelFadesAfterTheLastRefresh)
{
    startWith(0);
    threeDots();
    // The clock is read before the refresh call, so the measured span covers the call as well as
    // the label's life.
    const auto refreshed = std::chrono::steady_clock::now();
    onUi([] { setLaserAlignAccuracy(50, 0, nullptr); });
    QQuickItem* label = item(dotItems()[0], "accuracyLabel");
    // The label first has to appear, then disappear; a label that never showed would fail here and
    // not pass the timing check.
    ASSERT_TRUE(waitUntil([=] { return label->isVisible(); }));
    ASSERT_TRUE(waitUntil([=] { return !label->isVisible(); }));
    // A QML Timer is a coarse timer: Qt may fire it up to 5% early.
    EXPECT_GE(std::chrono::steady_clock::now() - refreshed, std::chrono::milliseconds(1140));
}

TEST_F(LaserTest, DebugModeByF10ShowsShiftAndMarks)
{
    startWith(0);
    threeDots();
    onUi([] {
        // Measured point (148, 300) against the dot at (100, 300).
        int pos[] = {100 + 48, 300};  // measured 48 px right of the dot
        setLaserAlignAccuracy(50, 0, pos);
    });
    waitForDots();
    QQuickItem* label = item(dotItems()[0], "accuracyLabel");
    EXPECT_EQ(prop(label, "text").toString(), QStringLiteral("Accuracy: 50%"));
    QQuickItem* marks = item(laserroot, "debugDots");
    EXPECT_FALSE(prop(marks, "visible").toBool());
    // Pressed twice and on both times: F10 only switches debug on, it does not toggle.
    for (int press = 0; press < 2; ++press) {
        key(widget(laseralignViewer), Qt::Key_F10);
        EXPECT_TRUE(prop(laserroot, "isDebug").toBool());
    }
    const double height = prop(laserroot, "height").toDouble();
    // The shift is the 48 px offset over the view's height, rounded to three decimals; on a 720 px
    // view 48 / 720 = 0.0667 gives 0.067.
    const double shift = std::round(1000 * 48 / height) / 1000;
    EXPECT_EQ(prop(label, "text").toString(),
              QStringLiteral("Accuracy: 50% / shift: ") + QString::number(shift));

    // The marks of dot 0: red at its reference (110, 310), purple at the measured point.
    EXPECT_TRUE(prop(marks, "visible").toBool());
    // The marks can take a moment to appear, so the check runs inside waitUntil.
    EXPECT_TRUE(waitUntil([=] {
        const QList<QQuickItem*> red = visualItems(marks);
        auto at = [&](const QColor& colour, double x, double y) {
            for (QQuickItem* i : red)
                if (i->property("color").value<QColor>() == colour) {
                    // A coloured item may be the mark itself or a child of one, so the position is
                    // read from the item directly under marks.
                    QQuickItem* mark = i->parentItem() == marks ? i : i->parentItem();
                    if (mark->x() == x && mark->y() == y)
                        return true;
                }
            return false;
        };
        // The 5 px taken off both coordinates puts each mark's corner up and left of the point it
        // centres on: red at reference (110, 310), purple at measured (148, 300).
        return at(QColor("red"), 110 - 5, 310 - 5) && at(QColor("purple"), 148 - 5, 300 - 5);
    }));
}

TEST_F(LaserTest, StateTableCallsTheScreensFunctions)
{
    startWith(0);
    // Three units, index 1 being this one, on a 1200 px width.
    onUi([] { showMultiLaserScreen(3, 1, 1200); });
    EXPECT_EQ(prop(laserroot, "totalLasers").toInt(), 3);
    EXPECT_TRUE(shown("multiLaserInfoText"));
    const QList<QQuickItem*> lines = onUiGet<QList<QQuickItem*>>(
        [] { return visualItemsNamed(laserroot, "unitLine"); });
    ASSERT_EQ(lines.size(), 3);
    std::vector<bool> lineShown;
    for (QQuickItem* l : lines)
        lineShown.push_back(prop(l, "shown").toBool());
    // Before any align state, a line shows for each unit except this one.
    EXPECT_EQ(std::count(lineShown.begin(), lineShown.end(), true), 2) << "every unit but this one";

    struct Case {
        int state;
        const char* visibleItem;
        double infoHeight;
    };
    // Each state shows a part of its own and sets the info image area's height; e.g. state 3 gives
    // 90 and state 4 gives 0.
    const Case cases[] = {
        {0, "attachColumn", 120}, {1, "gearAClockwiseText", 120}, {16, "gearBClockwiseText", 120},
        {18, "gearACounterClockwiseText", 120}, {2, "detachText", 120}, {3, "pressAndHoldText", 90},
        {4, "pressAndHoldText", 0}, {14, "switchOnAllText", 0}, {5, "dotTracing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        onUi([&] { showAlignState(c.state); });
        EXPECT_TRUE(shown(c.visibleItem));
        EXPECT_EQ(prop(item(laserroot, "infoImageArea"), "height").toDouble(), c.infoHeight);
    }
    onUi([] { setIsPhysicalDone(true); });
    EXPECT_TRUE(shown("doneText"));
    // Once physical alignment is done, the done text replaces the physical column.
    EXPECT_FALSE(shown("physicalColumn"));

    // States without a function change nothing (compared without the tracing
    // screen, which would cover any change: its Finish button closes it).
    click(widget(laseralignViewer), item(laserroot, "tracingFinishBtn"));
    onUi([] { showAlignState(3); });
    waitForFades();
    // The reference frame is taken after state 3's fades have ended.
    const QImage before = onUiGet<QImage>([] { return widget(laseralignViewer)->grabFramebuffer(); });
    // States 7, 13, 19 and -1 must leave the frame pixel for pixel as it was.
    onUi([] { for (int s : {7, 13, 19, -1}) showAlignState(s); });
    waitForFades();
    EXPECT_EQ(onUiGet<QImage>([] { return widget(laseralignViewer)->grabFramebuffer(); }), before);
}

TEST_F(LaserTest, AttachMarkerShowsTheLineOfThisUnit)
{
    startWith(0);
    auto unitLinesShown = [] {
        return onUiGet<std::vector<bool>>([] {
            std::vector<bool> s;
            for (QQuickItem* l : visualItemsNamed(laserroot, "unitLine"))
                s.push_back(l->property("shown").toBool());
            return s;
        });
    };
    struct Case {
        const char* what;
        int totalLasers;
        bool flipped;
        bool top, bottom;
        std::vector<bool> units;
    };
    const Case cases[] = {
        {"one unit above", 1, false, true, false, {false}},
        {"one unit below", 1, true, false, true, {false}},
        {"three units: only this one", 3, false, false, false, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onUi([&] {
            // With more than one unit, this one is index 1; a single unit is index 0.
            showMultiLaserScreen(c.totalLasers, c.totalLasers > 1 ? 1 : 0, 1200);
            // Flipping puts the unit below the projection, which moves its line from top to
            // bottom.
            c.flipped ? FlipLaserPos() : ResetLaserPos();
            showAlignState(0);
        });
        EXPECT_TRUE(shown("attachColumn"));
        EXPECT_TRUE(shown("continueBtn"));
        EXPECT_FALSE(shown("multiLaserInfoText"));
        EXPECT_EQ(shown("topLine"), c.top);
        EXPECT_EQ(shown("bottomLine"), c.bottom);
        // In state 0 only this unit's line shows, the opposite of the multi-unit screen before any
        // state, where every other unit's line shows.
        EXPECT_EQ(unitLinesShown(), c.units);
    }
    // Hiding the info clears the attach column, the info box and every unit line.
    onUi([] { hideLaserAlignInfo(); });
    EXPECT_FALSE(shown("attachColumn"));
    EXPECT_FALSE(shown("infoBox"));
    EXPECT_EQ(unitLinesShown(), (std::vector<bool>{false, false, false}));
}

TEST_F(LaserTest, EditionStateTable)
{
    startWith(1);
    // Two units, this one index 0, on an 800 px width.
    onUi([] { showMultiLaserScreen(2, 0, 800); });
    EXPECT_TRUE(shown("multiLaserInfoText"));
    EXPECT_TRUE(shown("continueBtn"));

    struct Case {
        int state;
        std::vector<const char*> visible, hidden;
        double infoHeight;
    };
    // State 6 is the vertical step, with Gear-A texts and the surface and distance rows; state 9
    // is the horizontal step, with Gear-B texts; 4 and 14 match the own-unit screen's one-dot
    // correction and switch-on-all states.
    const Case cases[] = {
        {6, {"continueBtn", "surfaceRow", "distanceRow", "vAlignBox", "resetGearAText", "adjustGearAText"},
         {"multiLaserInfoText", "infoBox", "hAlignBox", "resetGearBText", "adjustGearBText"}, 120},
        {9, {"continueBtn", "hAlignBox", "resetGearBText", "adjustGearBText"},
         {"surfaceRow", "distanceRow", "vAlignBox", "resetGearAText", "adjustGearAText"}, 120},
        {4, {"pressAndHoldText", "continueBtn"}, {"physicalColumn", "hAlignBox", "infoBox"}, 0},
        {14, {"switchOnAllText"}, {"pressAndHoldText", "continueBtn"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        onUi([&] { showAlignState(c.state); });
        for (const char* name : c.visible)
            EXPECT_TRUE(shown(name)) << name;
        for (const char* name : c.hidden)
            EXPECT_FALSE(shown(name)) << name;
        EXPECT_EQ(prop(item(laserroot, "infoImageArea"), "height").toDouble(), c.infoHeight);
    }

    // Without units the one-dot correction has no Continue.
    onUi([] {
        // With zero units, state 4 shows no Continue, though it did with two units.
        showMultiLaserScreen(0, 0, 800);
        showAlignState(4);
    });
    EXPECT_FALSE(shown("continueBtn"));

    // The own unit's states are not on this screen.
    onUi([] { showAlignState(6); });
    waitForFades();
    const QImage before = onUiGet<QImage>([] { return widget(laseralignViewer)->grabFramebuffer(); });
    // States of the own-unit screen (0, 1, 2, 3, 5 and 16) must not change a single pixel here.
    onUi([] { for (int s : {0, 1, 2, 3, 5, 16}) showAlignState(s); });
    waitForFades();
    EXPECT_EQ(onUiGet<QImage>([] { return widget(laseralignViewer)->grabFramebuffer(); }), before);

    onUi([] { hideLaserAlignInfo(); });
    for (const char* name : {"physicalColumn", "vAlignBox", "hAlignBox", "infoBox", "pressAndHoldText"})
        EXPECT_FALSE(shown(name)) << name;
}

TEST_F(LaserTest, SecondShowResetsTheEditionRadiosWithoutCodes)
{
    startWith(1);
    onUi([] { showAlignState(6); });
    // Picks two radios other than the defaults (6001 and 6004) before the screen is hidden.
    click(widget(laseralignViewer), radio(laserroot, 6003), true);
    click(widget(laseralignViewer), radio(laserroot, 6006), true);
    // Cleared after the clicks so that only events from the hide and second show are counted.
    Recorder::get().clear();
    // The second show puts the radios back to their defaults without recording any code.
    onUi([] { hideLaserAlign(); showLaserAlign(); });
    EXPECT_TRUE(prop(radio(laserroot, 6001), "checked").toBool());
    EXPECT_TRUE(prop(radio(laserroot, 6004), "checked").toBool());
    EXPECT_FALSE(prop(radio(laserroot, 6003), "checked").toBool());
    EXPECT_TRUE(Recorder::get().all().empty());
}

TEST_F(LaserTest, DotTracingRowFollowsTheViewWidthAndTracesUnderThePointer)
{
    startWith(0);
    onUi([] {
        showAlignState(5);
        // The row is built for the view's width: 32 dots on 1280 px is one dot per 40 px.
        widget(laseralignViewer)->setGeometry(0, 0, 1280, 720);
    });
    QQuickItem* tracing = item(laserroot, "dotTracing");
    const QList<QQuickItem*> dots = onUiGet<QList<QQuickItem*>>(
        [=] { return visualItemsNamed(tracing, "traceDot"); });
    EXPECT_EQ(dots.size(), 32);

    QQuickWidget* view = widget(laseralignViewer);
    // A press and release without moving traces nothing.
    onUi([&] {
        // The grab lays out the row before dot positions are mapped.
        view->grabFramebuffer();
        const QPoint at = dots.last()->mapToScene(QPointF(15, 15)).toPoint();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    });
    // A press and release on the same point are not a trace, so the last dot stays untraced at
    // full opacity.
    EXPECT_FALSE(prop(dots.last(), "traced").toBool());
    EXPECT_DOUBLE_EQ(prop(dots.last(), "opacity").toDouble(), 1.0);

    // Drag along the row: every dot is traced and the done text shows.
    onUi([&] {
        view->grabFramebuffer();
        const QPointF first = dots.first()->mapToScene(QPointF(15, 15));
        const QPointF last = dots.last()->mapToScene(QPointF(15, 15));
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, first.toPoint());
        // Moves every 10 px with the left button held, sent straight to the view so that every
        // move arrives.
        for (double x = first.x(); x <= last.x(); x += 10) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, first.y()), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, last.toPoint());
    });
    EXPECT_TRUE(prop(tracing, "allTraced").toBool());
    // A traced dot fades to opacity 0.1.
    EXPECT_DOUBLE_EQ(prop(dots.last(), "opacity").toDouble(), 0.1);
    EXPECT_EQ(prop(item(tracing, "tracingText"), "text").toString(),
              QStringLiteral("Congratulations! All dots could be traced!"));
}

// Shown and hidden parts of the screen fade in or out, in-out cubic: 400 ms,
// 200 ms for the overlays and the labels and hints of a dot.
TEST_F(LaserTest, VisibilityChangesFade)
{
    startWith(0);
    threeDots();
    // From here the animations advance only when the test steps this clock.
    SteppedAnimationClock* clock = SteppedAnimationClock::takeOver();
    // These return lookups, not items, so each part is found after its case's before step has run,
    // when it may only then exist.
    auto dotPart = [](int dot, const char* name) { return [=] { return item(dotItemsOnUi()[dot], name); }; };
    auto named = [](const char* name) { return [=] { return item(laserroot, name); }; };
    struct Case {
        const char* what;
        std::function<void()> before, change;
        std::function<QQuickItem*()> part;
        bool shows;
        int duration;
    };
    const Case cases[] = {
        {"info box leaves for the auto correction", [] { showAlignState(1); }, [] { showAlignState(3); }, named("infoBox"), false, 400},
        {"Continue comes back", [] { showAlignState(4); }, [] { showAlignState(2); }, named("continueBtn"), true, 400},
        {"a unit's red line", [] { showMultiLaserScreen(3, 1, 1200); showAlignState(3); }, [] { showMultiLaserScreen(3, 0, 1200); },
         [] { return visualItemsNamed(laserroot, "unitLine").last(); }, true, 400},
        {"a dot hidden", [] {}, [] { setDotVisible(2, false); }, [] { return dotItemsOnUi()[2]; }, false, 400},
        {"disturbance overlay", [] {}, [] { showLaserAlignRetryCancelView(true); }, named("disturbanceOverlay"), true, 200},
        {"disturbance overlay gone", [] {}, [] { showLaserAlignRetryCancelView(false); }, named("disturbanceOverlay"), false, 200},
        {"loading cover gone", [] { setIsLoadedLaserUI(false); }, [] { setIsLoadedLaserUI(true); }, named("loadingCover"), false, 200},
        {"hand hint", [] {}, [] { int i[] = {1}; setShowHandOnDots(i, 1, false); }, dotPart(1, "handHint"), true, 200},
        {"gear hint", [] {}, [] { setLaserAlignInfoType(0, 1); }, dotPart(0, "gearHint"), true, 200},
    };
    const QEasingCurve inOutCubic(QEasingCurve::InOutCubic);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onUi(c.before);
        // 1000 ms is longer than the longest fade (400 ms), so the part starts the case at rest.
        onUi([&] { clock->step(1000); });  // whatever the step before started has ended
        QQuickItem* part = onUiGet<QQuickItem*>(c.part);
        ASSERT_NE(part, nullptr);
        // The part has to start in the state opposite the one the change leads to, or a missing
        // fade could pass.
        ASSERT_EQ(onUiGet<bool>([=] { return part->isVisible(); }), !c.shows);
        onUi(c.change);
        for (double t : {0.25, 0.5, 0.75}) {
            // Steps of a quarter of the fade: 100 ms for 400 ms fades and 50 ms for 200 ms ones.
            onUi([&] { clock->step(c.duration / 4); });
            // In-out cubic gives 0.0625 at a quarter, 0.5 halfway and 0.9375 at three quarters; a
            // fade-out follows one minus these.
            const double rising = inOutCubic.valueForProgress(t);
            EXPECT_TRUE(onUiGet<bool>([=] { return part->isVisible(); })) << t;
            EXPECT_NEAR(onUiGet<double>([=] { return part->opacity(); }), c.shows ? rising : 1 - rising, 0.01) << t;
        }
        // The last quarter ends the fade: visibility takes its new value and a shown part reaches
        // exactly 1; the opacity of a hidden part is not checked.
        onUi([&] { clock->step(c.duration / 4); });
        EXPECT_EQ(onUiGet<bool>([=] { return part->isVisible(); }), c.shows);
        if (c.shows) {
            EXPECT_EQ(onUiGet<double>([=] { return part->opacity(); }), 1.0);
        }
    }
}

TEST_F(LaserTest, UnknownLaserModelLoadsNoScreen)
{
    StartArgs a;
    // A model of 2 is neither screen the tests above use.
    a.laserModel = 2;
    startPanel(a);
    // The export calls must go through with no screen loaded, and both pointers stay null
    // afterwards.
    onUi([] {
        showLaserAlign();
        int xy[] = {1, 2};
        setLaserAlignDots(xy, xy, 1, 1);
        showAlignState(4);
    });
    EXPECT_EQ(laseralignViewer, nullptr);
    EXPECT_EQ(laserroot, nullptr);
}

}  // namespace
