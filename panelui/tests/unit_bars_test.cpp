// The red bars of several touch units on the laser screens, on the screens of
// common projectors (Xvfb with openbox): with two and three units, whichever
// unit the screen belongs to, every bar's text shows whole at its size, its
// words unbroken, apart from the other bars and from every other text,
// read back from the X server's screen; whatever screen came before and
// whenever setText gave it, a long text shows every line in its room; and in
// no state of a laser screen does a bar's or any other text cover another.
// Set PANELUI_SCREENSHOT_DIR to keep a screenshot of each.

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <iterator>
#include <list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "scene_walk.h"

using namespace panel_test;

namespace {

const NamedTexts kGerman = {
    {"fixFingerTouchModuleTextOff", "Schalten Sie dieses Modul aus, falls es bereits installiert ist."},
    {"multiLaserInfoText",
     "Schalten Sie alle Touch-Einheiten mit einer roten Markierung unten aus (die \xC3\xBC" "brigen ein)."},
    {"continueText", "Weiter"},
    {"finishText", "Ausrichtung beenden"},
};

struct Screen {
    const char* name;
    QSize size;
    int laserModel;
    NamedTexts texts;  // none: the English defaults
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

const Screen kScreens[] = {
    {"Own800x600English", {800, 600}, 0, {}},
    {"Own1024x768English", {1024, 768}, 0, {}},
    {"Own1280x1024English", {1280, 1024}, 0, {}},
    {"Own1920x1080German", {1920, 1080}, 0, kGerman},
    {"Edition800x600English", {800, 600}, 1, {}},
};

// The units and the unit the screen belongs to, whose bar does not show; a
// screen of no unit shows every bar.
struct Units {
    int total;
    int screenIndex;
};

const Units kUnits[] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};

bool redInk(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }

// Where the glyphs of a shown text lie on the screen.
QRect inkOfText(const xserver::Image& shot, const ShownText& t) { return inkBox(shot, t.laidOut, inkOf(t.color)); }

// A bar shown and its text, on the screen.
struct Bar {
    QRect bar;
    ShownText text;
    QQuickItem* textItem;
    std::string shownText;  // the text it showed
};

// The laser screen of a laser model on a desktop of the given size, with
// the host's texts given once the screen is built.
class LaserScreenOnDesktop : public SceneWalk {
protected:
    void startLaserScreen(QSize screen, int laserModel, const NamedTexts& texts)
    {
        startOnDesktop(screen, laserModel);
        onUi([&] {
            hideTarselCalibration();
            showLaserAlign();
            setIsLoadedLaserUI(true);
            setWholeTexts(texts);
        });
    }

    // The bars shown and their texts, on the screen, from left to right.
    std::vector<Bar> shownBars(QQuickWidget* view)
    {
        std::vector<Bar> bars;
        const QList<QQuickItem*> lines = onUiGet<QList<QQuickItem*>>([] { return visualItemsNamed(laserroot, "unitLine"); });
        for (QQuickItem* line : lines) {
            if (!onUiGet<bool>([=] { return detail::shown(line); }))
                continue;
            QQuickItem* bar = onUiGet<QQuickItem*>([=] { return item(line, "unitBar"); });
            QQuickItem* text = onUiGet<QQuickItem*>([=] { return item(line, "unitBarText"); });
            const std::vector<ShownText> texts = shownTexts(*desktop, view, line);
            EXPECT_EQ(texts.size(), 1u);
            if (!bar || !text || texts.size() != 1)
                continue;
            const QString shown = onUiGet<QString>([=] { return text->property("text").toString(); });
            bars.push_back({itemOnScreen(*desktop, view, bar), texts.front(), text, shown.toStdString()});
        }
        return bars;
    }
};

class UnitBars : public LaserScreenOnDesktop, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override { startLaserScreen(GetParam().size, GetParam().laserModel, GetParam().texts); }
};

// Each bar's text at its size, as wide as its longest word at least: no word
// is broken.
void expectReadable(QQuickItem* text, const QRect& laidOut)
{
    const QFont font = onUiGet<QFont>([=] { return text->property("font").value<QFont>(); });
    EXPECT_EQ(font.pixelSize(), 14);
    const QFontMetricsF metrics(font);
    qreal longestWord = 0;
    const QString words = onUiGet<QString>([=] { return text->property("text").toString(); });
    for (const QString& word : words.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    EXPECT_GE(laidOut.width() + 1, longestWord) << "a word is broken";
}

TEST_P(UnitBars, TextsKeepApartFromOtherBarsAndTexts)
{
    const QSize screen = GetParam().size;
    std::vector<std::string> names;
    for (const Units& u : kUnits)
        names.push_back("laser_units_" + std::to_string(u.total) + "_screen_" + std::to_string(u.screenIndex));
    std::vector<Scene> scenes;
    for (size_t i = 0; i < std::size(kUnits); ++i) {
        const Units u = kUnits[i];
        scenes.push_back({names[i].c_str(), [=] { showMultiLaserScreen(u.total, u.screenIndex, screen.width()); }});
    }

    walk([] { return widget(laseralignViewer); }, scenes, [&](QQuickWidget* view, const Scene& s) {
        const xserver::Image shot = settledScreen(*desktop);
        keepScreenshot(*desktop, view, QStringLiteral("%1_%2").arg(GetParam().name, s.name));
        const std::vector<ShownText> texts = shownTexts(*desktop, view);
        expectTextsInside(shot, windowOnScreen(*desktop, view) & QRect(QPoint(), screen), texts, true);

        const std::vector<Bar> bars = shownBars(view);
        const Units u = kUnits[&s - scenes.data()];  // the scene's place in the walk
        EXPECT_EQ(int(bars.size()), u.screenIndex < u.total ? u.total - 1 : u.total);
        for (const Bar& b : bars) {
            SCOPED_TRACE(b.text.name);
            EXPECT_FALSE(inkBox(shot, b.bar, redInk).isEmpty()) << "the bar is drawn";
            expectReadable(b.textItem, b.text.laidOut);
            const QRect ink = inkOfText(shot, b.text);
            ASSERT_FALSE(ink.isEmpty());
            for (const Bar& other : bars)
                EXPECT_FALSE(ink.intersects(other.bar.adjusted(-3, 0, 3, 0)))
                    << "glyphs from (" << ink.left() << ", " << ink.top() << ") to (" << ink.right() << ", "
                    << ink.bottom() << ") reach the bar at x " << other.bar.left();
            for (const ShownText& t : texts) {
                if (t.laidOut == b.text.laidOut)
                    continue;
                const QRect otherInk = inkOfText(shot, t);
                EXPECT_FALSE(ink.adjusted(-5, -5, 5, 5).intersects(otherInk))
                    << "glyphs from (" << ink.left() << ", " << ink.top() << ") to (" << ink.right() << ", "
                    << ink.bottom() << ") run into " << t.name << " from (" << otherInk.left() << ", "
                    << otherInk.top() << ") to (" << otherInk.right() << ", " << otherInk.bottom() << ")";
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Screens, UnitBars, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

// A bar's text is laid out for its room whatever screen came before: at the
// screen's first show, after screens of another number of units and after
// another unit's screen of as many units, every line of it shows inside its
// room, drawn alike. On these screens most of the texts wrap, many of them
// left of their bar.

const char* const kGermanSwitchOff = "Schalten Sie dieses Modul aus, falls es bereits installiert ist.";
const char* const kGermanSwitchOff100Characters =
    "Schalten Sie dieses Modul aus, falls es bereits installiert ist, und warten Sie, bis alles erlischt.";
const char* const kFrenchSwitchOff =
    "\xC3\x89teignez ce module s'il est d\xC3\xA9j\xC3\xA0 install\xC3\xA9, puis attendez que son voyant "
    "s'\xC3\xA9teigne avant de passer \xC3\xA0 l'unit\xC3\xA9 de touche suivante.";

struct BarTextCase {
    const char* name;
    QSize size;
    int laserModel;
    const char* switchOffText;
};

const BarTextCase kBarTextCases[] = {
    {"Own800x600German", {800, 600}, 0, kGermanSwitchOff},
    {"Own800x600German100Characters", {800, 600}, 0, kGermanSwitchOff100Characters},
    {"Edition800x600German", {800, 600}, 1, kGermanSwitchOff},
    {"Own1024x768French", {1024, 768}, 0, kFrenchSwitchOff},
};

// The screen of each unit of two and of three.
const Units kEachUnit[] = {{2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};

std::string unitsName(Units u)
{
    return std::to_string(u.total) + "_units_screen_" + std::to_string(u.screenIndex);
}

// The room of each bar's text: 10 px inside the middle to the next bar shown
// on either side, or inside the screen's edge, and 10 px off its own bar.
struct Room {
    int left;
    int right;
};

Room roomOf(const std::vector<Bar>& bars, size_t k, int screenWidth)
{
    const QRect bar = bars[k].bar;
    const int left = k > 0 ? (bars[k - 1].bar.right() + 1 + bar.left()) / 2 : 0;
    const int right = k + 1 < bars.size() ? (bar.right() + 1 + bars[k + 1].bar.left()) / 2 : screenWidth;
    if (bars[k].text.laidOut.center().x() < bar.left())
        return {left + 10, bar.left() - 10};
    return {bar.right() + 1 + 10, right - 10};
}

// The rows where the glyphs of each line of a text stand, from its baseline
// up by the height of an x, as Qt Quick lays out a text that wraps within
// width.
std::vector<std::pair<qreal, qreal>> glyphRowsOfLines(const QString& text, const QFont& font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    const qreal xHeight = QFontMetricsF(font).xHeight();
    std::vector<std::pair<qreal, qreal>> rows;
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        rows.emplace_back(y + line.ascent() - xHeight, y + line.ascent());
        y += line.height();
    }
    layout.endLayout();
    return rows;
}

// Each bar's text is laid out in its room, and every line it takes at its
// width shows glyphs there.
void expectEveryLineInItsRoom(const xserver::Image& shot, const std::vector<Bar>& bars, int screenWidth)
{
    for (size_t k = 0; k < bars.size(); ++k) {
        const ShownText& t = bars[k].text;
        SCOPED_TRACE(t.name);
        const Room room = roomOf(bars, k, screenWidth);
        // Rounded out to whole pixels, a laid-out line may reach 1 px past it.
        EXPECT_TRUE(t.laidOut.left() >= room.left - 1 && t.laidOut.right() < room.right + 1)
            << "laid out from x " << t.laidOut.left() << " to " << t.laidOut.right() << " in a room from "
            << room.left << " to " << room.right;
        const QRect ink = inkBox(shot, t.laidOut, inkOf(t.color));
        EXPECT_TRUE(ink.left() >= room.left && ink.right() < room.right)
            << "glyphs from x " << ink.left() << " to " << ink.right() << " in a room from " << room.left
            << " to " << room.right;
        QQuickItem* text = bars[k].textItem;
        const auto rows = onUiGet<std::vector<std::pair<qreal, qreal>>>([=] {
            return glyphRowsOfLines(text->property("text").toString(), text->property("font").value<QFont>(),
                                    text->width());
        });
        for (size_t line = 0; line < rows.size(); ++line) {
            const int top = t.laidOut.top() + qRound(rows[line].first);
            const int height = qRound(rows[line].second) - qRound(rows[line].first);
            const QRect glyphs(room.left, top, room.right - room.left, height);
            EXPECT_FALSE(inkBox(shot, glyphs, inkOf(t.color)).isEmpty())
                << "line " << line + 1 << " of " << rows.size() << " shows no glyphs from y " << glyphs.top()
                << " to " << glyphs.bottom();
        }
    }
}

std::string describe(const QRect& r)
{
    return "(" + std::to_string(r.left()) + ", " + std::to_string(r.top()) + ") to (" + std::to_string(r.right()) +
           ", " + std::to_string(r.bottom()) + ")";
}

// The box around the pixels that differ between two screenshots in area.
QRect differences(const xserver::Image& a, const xserver::Image& b, QRect area)
{
    area &= QRect(0, 0, std::min(a.width, b.width), std::min(a.height, b.height));
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.at(x, y) != b.at(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

class UnitBarTexts : public LaserScreenOnDesktop {
protected:
    // What a screen showed of the bars.
    struct BarsShown {
        std::string name;
        xserver::Image shot;
        std::vector<Bar> bars;
        // The rows of the screen down to the last line of a bar's text.
        QRect band() const
        {
            int bottom = 0;
            for (const Bar& b : bars)
                bottom = std::max(bottom, b.text.laidOut.bottom());
            return QRect(0, 0, shot.width, bottom + 1 + kEndBand);
        }
    };

    // Walks the scenes and gives what the screen showed of the bars in the
    // scenes named in checked, with every bar's text checked in its room.
    std::vector<BarsShown> walkBars(const std::vector<Scene>& scenes, const std::vector<bool>& checked,
                                    const QString& screenshotPrefix)
    {
        const int screenWidth = desktop->width();
        std::vector<BarsShown> shown;
        walk([] { return widget(laseralignViewer); }, scenes, [&](QQuickWidget* view, const Scene& s) {
            if (!checked[&s - scenes.data()])
                return;
            keepScreenshot(*desktop, view, screenshotPrefix + QLatin1Char('_') + QLatin1String(s.name));
            shown.push_back({s.name, settledScreen(*desktop), shownBars(view)});
            expectEveryLineInItsRoom(shown.back().shot, shown.back().bars, screenWidth);
        });
        return shown;
    }

    // A screen draws its bars and their texts as the reference does.
    static void expectDrawnAlike(const BarsShown& shown, const BarsShown& reference)
    {
        SCOPED_TRACE(shown.name);
        ASSERT_EQ(shown.bars.size(), reference.bars.size());
        for (size_t k = 0; k < shown.bars.size(); ++k)
            EXPECT_TRUE(shown.bars[k].text.laidOut == reference.bars[k].text.laidOut)
                << "laid out at " << describe(shown.bars[k].text.laidOut) << ", in " << reference.name << " at "
                << describe(reference.bars[k].text.laidOut);
        const QRect differ = differences(shown.shot, reference.shot, shown.band() | reference.band());
        EXPECT_TRUE(differ.isEmpty()) << "drawn unlike " << reference.name << " from " << describe(differ);
    }
};

class UnitBarTextsAfterOtherScreens : public UnitBarTexts,
                                      public ::testing::WithParamInterface<std::tuple<BarTextCase, Units>> {
protected:
    const BarTextCase& textCase() const { return std::get<0>(GetParam()); }
    Units units() const { return std::get<1>(GetParam()); }
    void SetUp() override
    {
        startLaserScreen(textCase().size, textCase().laserModel,
                         {{"fixFingerTouchModuleTextOff", textCase().switchOffText}});
    }
};

void PrintTo(const std::tuple<BarTextCase, Units>& p, std::ostream* os)
{
    *os << std::get<0>(p).name << "_" << unitsName(std::get<1>(p));
}

TEST_P(UnitBarTextsAfterOtherScreens, ShowEveryLineInTheirRoomsAsAfterAnotherUnitOfAsMany)
{
    const Units screen = units();
    // Its first show, then after each screen of another number of units, and
    // last after the screen of another unit of as many: the reference.
    std::vector<Units> order = {screen};
    for (int total = 1; total <= 3; ++total)
        for (int index = 0; total != screen.total && index < total; ++index)
            order.insert(order.end(), {{total, index}, screen});
    order.insert(order.end(), {{screen.total, (screen.screenIndex + 1) % screen.total}, screen});

    std::vector<std::string> names;
    std::vector<bool> checked;
    for (size_t i = 0; i < order.size(); ++i) {
        checked.push_back(i % 2 == 0);
        names.push_back(unitsName(order[i]) + (i == 0 ? "_first_show" : "_after_" + unitsName(order[i - 1])));
    }
    std::vector<Scene> scenes;
    const int width = textCase().size.width();
    for (size_t i = 0; i < order.size(); ++i) {
        const Units u = order[i];
        scenes.push_back({names[i].c_str(), [=] { showMultiLaserScreen(u.total, u.screenIndex, width); }});
    }

    const std::vector<BarsShown> drawn = walkBars(scenes, checked, QString::fromLatin1(textCase().name));
    ASSERT_EQ(drawn.size(), order.size() / 2 + 1);
    for (const BarsShown& b : drawn) {
        EXPECT_EQ(int(b.bars.size()), screen.total - 1) << b.name;
        for (const Bar& bar : b.bars)
            EXPECT_EQ(bar.shownText, textCase().switchOffText) << b.name;
        expectDrawnAlike(b, drawn.back());
    }
}

INSTANTIATE_TEST_SUITE_P(
    LongTexts, UnitBarTextsAfterOtherScreens,
    ::testing::Combine(::testing::ValuesIn(kBarTextCases), ::testing::ValuesIn(kEachUnit)),
    [](const ::testing::TestParamInfo<std::tuple<BarTextCase, Units>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + unitsName(std::get<1>(info.param));
    });

// setText gives a bar on screen its new text at once, laid out for its room
// as when the screen shows with the text given before: on both laser
// screens, the bars of the units to switch off on a unit's screen and the
// bar of the unit to fix in the state that shows it.
struct SetTextScreen {
    const char* name;
    int laserModel;
    int fixThisUnitState;  // the state that shows the bar of the unit to fix
};

void PrintTo(const SetTextScreen& s, std::ostream* os) { *os << s.name; }

const SetTextScreen kSetTextScreens[] = {
    {"Own", 0, 0},      // attach markers
    {"Edition", 1, 6},  // vertical alignment
};

class UnitBarTextsOnScreen : public UnitBarTexts, public ::testing::WithParamInterface<SetTextScreen> {
protected:
    void SetUp() override { startLaserScreen({800, 600}, GetParam().laserModel, {}); }
};

const char* const kGermanSwitchOn =
    "Befestigen Sie die Touch-Einheit mittig oberhalb dieser Linie und schalten Sie sie ein.";
const char* const kFrenchSwitchOn =
    "Fixez l'unit\xC3\xA9 de touche au-dessus de cette ligne, bien centr\xC3\xA9" "e, puis allumez-la.";

TEST_P(UnitBarTextsOnScreen, TakeNewTextsAtOnce)
{
    const NamedTexts german = {{"fixFingerTouchModuleTextOff", kGermanSwitchOff},
                               {"fixFingerTouchModuleTextOn", kGermanSwitchOn}};
    const NamedTexts french = {{"fixFingerTouchModuleTextOn", kFrenchSwitchOn}};
    const int fixThisUnit = GetParam().fixThisUnitState;
    const std::vector<Scene> scenes = {
        {"2_units_screen_0_english", [] { showMultiLaserScreen(2, 0, 800); }},
        {"2_units_screen_0_german_given_on_screen", [=] { setWholeTexts(german); }},
        {"2_units_screen_1", [] { showMultiLaserScreen(2, 1, 800); }},
        {"2_units_screen_0_german_given_before", [] { showMultiLaserScreen(2, 0, 800); }},
        {"2_units_fix_this_unit_german", [=] { showAlignState(fixThisUnit); }},
        {"2_units_fix_this_unit_french_given_on_screen", [=] { setWholeTexts(french); }},
        {"2_units_screen_1_french", [] { showMultiLaserScreen(2, 1, 800); }},
        {"2_units_fix_this_unit_french_given_before", [=] {
             showMultiLaserScreen(2, 0, 800);
             showAlignState(fixThisUnit);
         }},
    };
    const std::vector<BarsShown> drawn = walkBars(scenes, {false, true, false, true, false, true, false, true},
                                                  QStringLiteral("SetText") + QLatin1String(GetParam().name));
    ASSERT_EQ(drawn.size(), 4u);
    const char* const expected[] = {kGermanSwitchOff, kGermanSwitchOff, kFrenchSwitchOn, kFrenchSwitchOn};
    for (size_t i = 0; i < drawn.size(); ++i) {
        ASSERT_EQ(drawn[i].bars.size(), 1u) << drawn[i].name;
        EXPECT_EQ(drawn[i].bars.front().shownText, expected[i]) << drawn[i].name;
    }
    expectDrawnAlike(drawn[0], drawn[1]);
    expectDrawnAlike(drawn[2], drawn[3]);
}

INSTANTIATE_TEST_SUITE_P(LaserScreens, UnitBarTextsOnScreen, ::testing::ValuesIn(kSetTextScreens),
                         [](const ::testing::TestParamInfo<SetTextScreen>& info) {
                             return std::string(info.param.name);
                         });

// No text of a laser screen covers another: in English, and in German and
// French as long as their translations run, on projectors' screens from
// 800 x 600 to 1920 x 1080, in every state of the first unit of one, two and
// three units as a host steps through them, and on the screen and the own bar
// of every further unit, each shown after the one-dot auto correction of the
// unit before, which collapses the info picture's area; and in debug mode.
// The glyphs of no two texts on the screen share a box.

const NamedTexts kGermanLaserTexts = {
    {"multiLaserInfoText",
     "Schalten Sie alle Touch-Einheiten mit einer roten Markierung unten aus (die \xC3\xBC" "brigen ein)."},
    {"fixFingerTouchModuleTextOn",
     "Befestigen Sie die Touch-Einheit mittig oberhalb dieser Linie und schalten Sie sie ein."},
    {"fixFingerTouchModuleTextOff", "Schalten Sie dieses Modul aus, falls es bereits installiert ist."},
    {"switchOnAllLasersText", "Schalten Sie alle Touch-Einheiten ein."},
    {"pressAndHoldText", "Halten Sie jeden Punkt gedr\xC3\xBC" "ckt, bis er gr\xC3\xBCn wird."},
    {"continueText", "Weiter"},
    {"finishText", "Ausrichtung beenden"},
    {"retryBtnText", "Wiederholen"},
    {"cancelBtnText", "Abbrechen"},
    {"disturbanceFound",
     "St\xC3\xB6rung gefunden. Entfernen Sie alle Gegenst\xC3\xA4nde vom Bildschirm und versuchen Sie es erneut."},
    {"fixFingerTouchModuleText", "Befestigen Sie das Fingerber\xC3\xBChrungsmodul mittig oberhalb dieser Linie."},
    {"fixFingerTouchModuleTextFlipped",
     "Befestigen Sie das Fingerber\xC3\xBChrungsmodul mittig unterhalb dieser Linie."},
    {"physicalAlignmentDoneText", "Herzlichen Gl\xC3\xBC" "ckwunsch! Bitte dr\xC3\xBC" "cken Sie 'Weiter'."},
    {"attachMarkerText1", "1. Befestigen Sie das Fingerber\xC3\xBChrungsmodul oberhalb der Projektion (siehe oben)."},
    {"attachMarkerText1Flipped",
     "1. Befestigen Sie das Fingerber\xC3\xBChrungsmodul unterhalb der Projektion (siehe unten)."},
    {"attachMarkerText2",
     "2. Drehen Sie die Zahnr\xC3\xA4" "der bis zum Anschlag gegen den Uhrzeigersinn (Zur\xC3\xBC" "cksetzen)."},
    {"attachMarkerText3", "3. Bringen Sie die Markierungen links und rechts an den Platzhaltern an."},
    {"adjustGearAClockwiseText",
     "1. Drehen Sie Zahnrad A des Fingerber\xC3\xBChrungsmoduls im Uhrzeigersinn, bis der Punkt gr\xC3\xBCn wird "
     "(siehe unten)."},
    {"adjustGearBClockwiseText",
     "1. Drehen Sie Zahnrad B des Fingerber\xC3\xBChrungsmoduls im Uhrzeigersinn, bis der Punkt gr\xC3\xBCn wird "
     "(siehe unten)."},
    {"adjustGearACounterClockwiseText",
     "1. Drehen Sie Zahnrad A des Fingerber\xC3\xBChrungsmoduls gegen den Uhrzeigersinn, bis der Punkt "
     "gr\xC3\xBCn wird (siehe unten)."},
    {"adjustGearBCounterClockwiseText",
     "1. Drehen Sie Zahnrad B des Fingerber\xC3\xBChrungsmoduls gegen den Uhrzeigersinn, bis der Punkt "
     "gr\xC3\xBCn wird (siehe unten)."},
    {"adjustOtherGearText", "2. Klicken Sie auf 'Weiter', um zum n\xC3\xA4" "chsten Schritt zu gelangen."},
    {"horizontalCheckText_OneDotNext",
     "Dr\xC3\xBC" "cken Sie 'Weiter', um zum n\xC3\xA4" "chsten Schritt zu gelangen."},
    {"detachMarkersText", "Entfernen Sie die Markierungen von der Oberfl\xC3\xA4" "che."},
    {"surfaceFlatnessText", "1. Ebenheit der Oberfl\xC3\xA4" "che: "},
    {"distanceToTouchUnitText", "2. Abstand zur Touch-Einheit: "},
    {"resetGearAText",
     "3. Drehen Sie Zahnrad A bis zum Anschlag gegen den Uhrzeigersinn (nach links, zum Zur\xC3\xBC" "cksetzen)."},
    {"adjustGearAText",
     "4. Drehen Sie Zahnrad A im Uhrzeigersinn (nach rechts), bis der Punkt gr\xC3\xBCn wird (siehe unten)."},
    {"resetGearBText",
     "1. Drehen Sie Zahnrad B bis zum Anschlag gegen den Uhrzeigersinn (nach links, zum Zur\xC3\xBC" "cksetzen)."},
    {"adjustGearBText",
     "2. Dr\xC3\xBC" "cken Sie den Punkt unten und drehen Sie Zahnrad B im Uhrzeigersinn, bis der Punkt "
     "gr\xC3\xBCn wird."},
    {"laserFarText", "Weit"},
    {"laserMediumText", "Mittel"},
    {"laserCloseText", "Nah"},
    {"surfaceEven", "Eben"},
    {"surfaceModerate", "M\xC3\xA4\xC3\x9Fig"},
    {"surfaceUneven", "Uneben"},
};
const NamedTexts kFrenchLaserTexts = {
    {"multiLaserInfoText",
     "\xC3\x89teignez toutes les unit\xC3\xA9s de touche marqu\xC3\xA9" "es d'un trait rouge ci-dessous (allumez "
     "les autres)."},
    {"fixFingerTouchModuleTextOn", kFrenchSwitchOn},
    {"fixFingerTouchModuleTextOff", kFrenchSwitchOff},
    {"switchOnAllLasersText", "Allumez toutes les unit\xC3\xA9s de touche."},
    {"pressAndHoldText", "Maintenez le doigt sur chaque point jusqu'\xC3\xA0 ce qu'il devienne vert."},
    {"continueText", "Continuer"},
    {"finishText", "Terminer l'alignement"},
    {"retryBtnText", "R\xC3\xA9" "essayer"},
    {"cancelBtnText", "Annuler"},
    {"disturbanceFound",
     "Perturbation d\xC3\xA9tect\xC3\xA9" "e. Retirez tout objet de l'\xC3\xA9" "cran et r\xC3\xA9" "essayez."},
    {"fixFingerTouchModuleText", "Fixez le module tactile au-dessus de cette ligne, bien centr\xC3\xA9."},
    {"fixFingerTouchModuleTextFlipped", "Fixez le module tactile au-dessous de cette ligne, bien centr\xC3\xA9."},
    {"physicalAlignmentDoneText", "F\xC3\xA9licitations ! Appuyez sur 'Continuer'."},
    {"attachMarkerText1", "1. Fixez le module tactile au-dessus de la projection (voir en haut)."},
    {"attachMarkerText1Flipped", "1. Fixez le module tactile au-dessous de la projection (voir en bas)."},
    {"attachMarkerText2",
     "2. Tournez les molettes au maximum dans le sens antihoraire (remise \xC3\xA0 z\xC3\xA9ro)."},
    {"attachMarkerText3", "3. Collez les rep\xC3\xA8res sur les emplacements \xC3\xA0 gauche et \xC3\xA0 droite."},
    {"adjustGearAClockwiseText",
     "1. Tournez la molette A (sens horaire) du module tactile jusqu'\xC3\xA0 ce que le point devienne vert (voir "
     "ci-dessous)."},
    {"adjustGearBClockwiseText",
     "1. Tournez la molette B (sens horaire) du module tactile jusqu'\xC3\xA0 ce que le point devienne vert (voir "
     "ci-dessous)."},
    {"adjustGearACounterClockwiseText",
     "1. Tournez la molette A (sens antihoraire) du module tactile jusqu'\xC3\xA0 ce que le point devienne vert "
     "(voir ci-dessous)."},
    {"adjustGearBCounterClockwiseText",
     "1. Tournez la molette B (sens antihoraire) du module tactile jusqu'\xC3\xA0 ce que le point devienne vert "
     "(voir ci-dessous)."},
    {"adjustOtherGearText", "2. Cliquez sur 'Continuer' pour passer \xC3\xA0 l'\xC3\xA9tape suivante."},
    {"horizontalCheckText_OneDotNext", "Appuyez sur 'Continuer' pour passer \xC3\xA0 l'\xC3\xA9tape suivante."},
    {"detachMarkersText", "Retirez les rep\xC3\xA8res de la surface."},
    {"surfaceFlatnessText", "1. Plan\xC3\xA9it\xC3\xA9 de la surface : "},
    {"distanceToTouchUnitText", "2. Distance \xC3\xA0 l'unit\xC3\xA9 de touche : "},
    {"resetGearAText",
     "3. Tournez la molette A au maximum dans le sens antihoraire (vers la gauche, pour la remise \xC3\xA0 "
     "z\xC3\xA9ro)."},
    {"adjustGearAText",
     "4. Tournez la molette A dans le sens horaire (vers la droite) jusqu'\xC3\xA0 ce que le point devienne vert "
     "(voir ci-dessous)."},
    {"resetGearBText",
     "1. Tournez la molette B au maximum dans le sens antihoraire (vers la gauche, pour la remise \xC3\xA0 "
     "z\xC3\xA9ro)."},
    {"adjustGearBText",
     "2. Appuyez sur le point ci-dessous et tournez la molette B (sens horaire) jusqu'\xC3\xA0 ce que le point "
     "devienne vert."},
    {"laserFarText", "Loin"},
    {"laserMediumText", "Moyenne"},
    {"laserCloseText", "Proche"},
    {"surfaceEven", "Plane"},
    {"surfaceModerate", "Mod\xC3\xA9r\xC3\xA9" "e"},
    {"surfaceUneven", "Irr\xC3\xA9guli\xC3\xA8re"},
};

struct Language {
    const char* name;
    const NamedTexts* texts;
};

const NamedTexts kEnglishLaserTexts = {};
const Language kEnglish{"English", &kEnglishLaserTexts};
const Language kGermanLanguage{"German", &kGermanLaserTexts};
const Language kFrenchLanguage{"French", &kFrenchLaserTexts};

struct TextsScreen {
    QSize size;
    int laserModel;
    Language language;
};

std::string nameOf(const TextsScreen& s)
{
    return std::string(s.laserModel == 0 ? "Own" : "Edition") + std::to_string(s.size.width()) + "x" +
           std::to_string(s.size.height()) + s.language.name;
}

void PrintTo(const TextsScreen& s, std::ostream* os) { *os << nameOf(s); }

// Every language on the smallest screen, where texts wrap the most; each
// larger screen in two languages.
const TextsScreen kTextsScreens[] = {
    {{800, 600}, 0, kEnglish},
    {{800, 600}, 0, kGermanLanguage},
    {{800, 600}, 0, kFrenchLanguage},
    {{800, 600}, 1, kEnglish},
    {{800, 600}, 1, kGermanLanguage},
    {{800, 600}, 1, kFrenchLanguage},
    {{1024, 768}, 0, kFrenchLanguage},
    {{1024, 768}, 1, kGermanLanguage},
    {{1280, 1024}, 0, kGermanLanguage},
    {{1280, 1024}, 1, kFrenchLanguage},
    {{1920, 1080}, 0, kFrenchLanguage},
    {{1920, 1080}, 1, kGermanLanguage},
};

// Scenes whose names are made as they are added.
class SceneList {
public:
    void add(const std::string& name, std::function<void()> show, const char* cover = nullptr)
    {
        names_.push_back(name);
        scenes_.push_back({names_.back().c_str(), std::move(show), cover});
    }
    void add(const Scene& scene)
    {
        add(scene.name, scene.show, scene.cover);
        scenes_.back().input = scene.input;
    }
    const std::vector<Scene>& scenes() const { return scenes_; }

private:
    std::list<std::string> names_;  // a list keeps each name where its scene points
    std::vector<Scene> scenes_;
};

using State = std::pair<const char*, std::function<void()>>;

// What a host shows after a unit's screen: every state of the laser screen,
// or only the unit's own bar and the one-dot auto correction.
std::vector<State> statesAfterUnitScreen(int laserModel, bool everyState)
{
    auto state = [](int s) { return [=] { showAlignState(s); }; };
    if (laserModel == 1) {
        if (!everyState)
            return {{"vertical_align", state(6)}, {"auto_correction_one_dot", state(4)}};
        return {{"vertical_align", state(6)}, {"horizontal_align", state(9)}, {"auto_correction_one_dot", state(4)}};
    }
    if (!everyState)
        return {{"attach_markers", state(0)}, {"auto_correction_one_dot", state(4)}};
    return {
        {"attach_markers", state(0)},
        {"physical_vertical", state(1)},
        {"physical_clockwise", state(16)},
        {"physical_left_dot_visible", state(17)},
        {"physical_counter_clockwise", state(18)},
        {"physical_done", [] { setIsPhysicalDone(true); }},
        {"detach_markers", state(2)},
        {"auto_correction", state(3)},
        {"auto_correction_one_dot", state(4)},
    };
}

// Each unit's run of one, two and three units, then the screens of units
// and the states that remain, in debug mode.
void addUnitRuns(SceneList& list, int laserModel, int width)
{
    for (int total = 1; total <= 3; ++total) {
        for (int index = 0; index < total; ++index) {
            const std::string unit = std::to_string(total) + "_units_screen_" + std::to_string(index);
            list.add(unit, [=] { showMultiLaserScreen(total, index, width); });
            for (const State& s : statesAfterUnitScreen(laserModel, index == 0))
                list.add(unit + "_" + s.first, s.second);
        }
    }
    list.add(debugModeScene("auto_correction_one_dot_debug_mode"));
    list.add("3_units_screen_0_debug_mode", [=] { showMultiLaserScreen(3, 0, width); });
    if (laserModel == 0) {
        list.add("auto_correction_debug_mode", [] { showAlignState(3); });
        list.add("3_units_screen_2_after_auto_correction_debug_mode", [=] { showMultiLaserScreen(3, 2, width); });
        list.add("1_units_attach_markers_unit_below_debug_mode", [=] {
            showMultiLaserScreen(1, 0, width);
            FlipLaserPos();
            showAlignState(0);
        });
    }
    list.add("switch_on_all_debug_mode", [] {
        ResetLaserPos();
        showAlignState(14);
    });
    list.add("disturbance", [] { showLaserAlignRetryCancelView(true); }, "disturbanceOverlay");
    if (laserModel == 0) {
        list.add("dot_tracing", [] {
            showLaserAlignRetryCancelView(false);
            showAlignState(5);
        }, "dotTracing");
    }
}

class LaserScreenTexts : public LaserScreenOnDesktop, public ::testing::WithParamInterface<TextsScreen> {
protected:
    void SetUp() override
    {
        startLaserScreen(GetParam().size, GetParam().laserModel, *GetParam().language.texts);
    }
};

TEST_P(LaserScreenTexts, NoTextCoversAnotherWhateverStateCameBefore)
{
    SceneList list;
    addUnitRuns(list, GetParam().laserModel, GetParam().size.width());
    const std::vector<Scene>& scenes = list.scenes();
    walk([] { return widget(laseralignViewer); }, scenes, [&](QQuickWidget* view, const Scene& s) {
        const xserver::Image shot = settledScreen(*desktop);
        keepScreenshot(*desktop, view, QString::fromStdString(nameOf(GetParam()) + "_" + s.name));
        QQuickItem* cover = s.cover ? onUiGet<QQuickItem*>([=] { return item(view->rootObject(), s.cover); }) : nullptr;
        ASSERT_TRUE(!s.cover || cover) << s.cover;
        const std::vector<ShownText> texts = shownTexts(*desktop, view, cover);
        std::vector<QRect> painted;
        for (const ShownText& t : texts) {
            painted.push_back(inkOfText(shot, t));
            EXPECT_FALSE(painted.back().isEmpty()) << t.name << " shows no glyphs";
        }
        for (size_t a = 0; a < texts.size(); ++a)
            for (size_t b = a + 1; b < texts.size(); ++b)
                EXPECT_FALSE(painted[a].intersects(painted[b]))
                    << texts[a].name << " painted at " << describe(painted[a]) << " covers " << texts[b].name
                    << " painted at " << describe(painted[b]);
    });
}

INSTANTIATE_TEST_SUITE_P(Languages, LaserScreenTexts, ::testing::ValuesIn(kTextsScreens),
                         [](const ::testing::TestParamInfo<TextsScreen>& info) { return nameOf(info.param); });

}  // namespace
