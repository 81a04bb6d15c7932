// The red bars of several touch units on the laser screens, on the screens of
// common projectors (Xvfb with openbox): with two and three units, whichever
// unit the screen belongs to, every bar's text shows whole at its size, its
// words unbroken, apart from the other bars and from every other text,
// read back from the X server's screen. Set PANELUI_SCREENSHOT_DIR to keep
// a screenshot of each.

#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <string>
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

class UnitBars : public SceneWalk, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override
    {
        startOnDesktop(GetParam().size, GetParam().laserModel);
        onUi([] {
            hideTarselCalibration();
            showLaserAlign();
            setIsLoadedLaserUI(true);
            setWholeTexts(GetParam().texts);
        });
    }

    // The bars shown and their texts, on the screen.
    struct Bar {
        QRect bar;
        ShownText text;
        QQuickItem* textItem;
    };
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
            bars.push_back({itemOnScreen(*desktop, view, bar), texts.front(), text});
        }
        return bars;
    }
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

}  // namespace
