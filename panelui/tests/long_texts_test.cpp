// The main window with texts longer than its English ones, as a host sets
// them for another language, on an X desktop (Xvfb 1280 x 1024, openbox):
// every push button holds its whole text, labels that share a row keep
// apart, and no text is cut; read back from the X server's screen. With
// the English texts every button keeps the width it is laid out with. With
// a translation's texts every status label shows whole at 10 px or more. A
// long update text is shortened and leaves the other labels whole.

#include <QStringList>

#include <iterator>
#include <map>
#include <vector>

#include "cut_parts.h"
#include "on_screen.h"

using namespace panel_test;
using xserver::XServer;

namespace {

struct Language {
    const char* name;
    NamedTexts texts;  // none: the English defaults
    // Texts no translation has, so long that the status labels may be
    // shortened; an ordinary translation's status labels show whole.
    bool statusMayBeShortened = false;
};

void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

const Language kLanguages[] = {
    {"English", {}},
    {"German",
     {
         {"connectedText", "Verbunden"},
         {"notCalibratedText", "Nicht kalibriert"},
         {"tarselNotCalibratedText", "Tarsel-Zubeh\xC3\xB6r nicht kalibriert"},
         {"signalText", "Signal wird empfangen"},
         {"updateText", "Zum Aktualisieren hier klicken"},
         {"manualStartTitle", "Manuell starten"},
         {"autoStartTitle", "Automatisch starten"},
         {"alignFingerTouchTitle", "Fingerber\xC3\xBChrungsmodul ausrichten"},
         {"stylusModeText", "Stift"},
         {"fingerTouchModeText", "Finger"},
         {"mouseModeText", "Einzelner Zeiger"},
         {"touchModeText", "Mehrere Zeiger"},
         {"acText", "Automatische Kalibrierung"},
         {"laserAlignText", "Laserausrichtung"},
         {"normalModeText", "Normal"},
         {"demoModeText", "Vorf\xC3\xBChrung"},
         {"updateDownloadInfoText", "Aktualisierungen werden geladen."},
         {"cancelUpdateText", "Download abbrechen"},
         {"applyUpdateBtnText", "Aktualisierungen anwenden"},
         {"failedUpdateBtnText", "Sp\xC3\xA4ter erneut versuchen"},
         {"pauseResumeBtnTitle", "Kalibrierung anhalten"},
         {"pauseResumeBtnAltTitle", "Kalibrierung fortsetzen"},
         {"troubleshootOffsetText", "Versatz-Fehlerbehebung"},
         {"isAutoStartTitle", "Beim Systemstart ausf\xC3\xBChren"},
         {"showTroubleShootDocBtnTitle", "Dokument zur Fehlerbehebung \xC3\xB6" "ffnen (HTML)"},
         {"deviceDisconnected", "Ger\xC3\xA4t nicht verbunden! Es wird versucht, die Verbindung wiederherzustellen"},
         {"statusTryAgainText", "Erneut versuchen"},
         {"statusGoBackText", "Zur\xC3\xBC" "ck"},
         {"statusHelpMeText", "Hilfe anfordern"},
         {"goToCalibrationText", "Zur Kalibrierung wechseln"},
     }},
    {"French",
     {
         {"connectedText", "Connect\xC3\xA9"},
         {"notCalibratedText", "Non calibr\xC3\xA9"},
         {"tarselNotCalibratedText", "Accessoire Tarsel non calibr\xC3\xA9"},
         {"signalText", "R\xC3\xA9" "ception du signal"},
         {"updateText", "Cliquez ici pour mettre \xC3\xA0 jour"},
         {"manualStartTitle", "D\xC3\xA9marrage manuel"},
         {"autoStartTitle", "D\xC3\xA9marrage automatique"},
         {"alignFingerTouchTitle", "Aligner le module tactile"},
         {"stylusModeText", "Stylet"},
         {"fingerTouchModeText", "Doigt"},
         {"mouseModeText", "Pointeur unique"},
         {"touchModeText", "Pointeurs multiples"},
         {"acText", "Calibrage automatique"},
         {"laserAlignText", "Alignement laser"},
         {"normalModeText", "Normal"},
         {"demoModeText", "D\xC3\xA9monstration"},
         {"updateDownloadInfoText", "T\xC3\xA9l\xC3\xA9" "chargement des mises \xC3\xA0 jour."},
         {"cancelUpdateText", "Annuler le t\xC3\xA9l\xC3\xA9" "chargement"},
         {"applyUpdateBtnText", "Appliquer les mises \xC3\xA0 jour"},
         {"failedUpdateBtnText", "R\xC3\xA9" "essayer plus tard"},
         {"pauseResumeBtnTitle", "Suspendre le calibrage"},
         {"pauseResumeBtnAltTitle", "Reprendre le calibrage"},
         {"troubleshootOffsetText", "Corriger le d\xC3\xA9" "calage"},
         {"isAutoStartTitle", "Lancer au d\xC3\xA9marrage"},
         {"showTroubleShootDocBtnTitle", "Ouvrir le document de d\xC3\xA9pannage (HTML)"},
         {"deviceDisconnected", "Appareil d\xC3\xA9" "connect\xC3\xA9 ! Tentative de reconnexion en cours, veuillez patienter"},
         {"statusTryAgainText", "R\xC3\xA9" "essayer"},
         {"statusGoBackText", "Retour"},
         {"statusHelpMeText", "Obtenir de l'aide"},
         {"goToCalibrationText", "Aller au calibrage maintenant"},
     }},
};

// Every text of the German set in a right-to-left language with a Latin
// word and digits, as long as the longest German one.
Language rightToLeft()
{
    Language hebrew{"RightToLeft", kLanguages[1].texts, true};
    for (auto& named : hebrew.texts)
        named.second = "Calibrate \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D "
                       "\xD7\x9B\xD7\x99\xD7\x95\xD7\x9C 123";
    return hebrew;
}

std::vector<Language> languages()
{
    std::vector<Language> all(std::begin(kLanguages), std::end(kLanguages));
    all.push_back(rightToLeft());
    return all;
}

// An item by its object name below the main screen, "outer/inner" for one
// inside another, or "radio:N" for the radio button that sends N.
QQuickItem* find(const std::string& path)
{
    if (path.rfind("radio:", 0) == 0)
        return radio(root, std::stoi(path.substr(6)));
    QObject* at = root;
    for (const QString& name : QString::fromStdString(path).split(QLatin1Char('/')))
        at = item(at, name.toLatin1().constData());
    return qobject_cast<QQuickItem*>(at);
}

// Parts of one row of the screen, and how their ink stands out there.
struct Row {
    const char* name;
    std::vector<std::string> parts;
    InkTest ink;
};

struct Scene {
    const char* name;
    std::function<void()> show;  // on the user-interface thread
    std::vector<std::string> buttons;
    std::vector<Row> rows;
    // Parts clicked in turn at the right end of what they show, and the
    // events those clicks send.
    std::vector<std::string> clicks = {};
    std::vector<Event> events = {};
};

// The width each push button is laid out with, which its English text keeps.
const std::map<std::string, double> kEnglishWidths = {
    {"manualStartBtn", 120},        {"autoStartBtn", 120},          {"alignFingerTouchBtn", 170},
    {"cancelUpdateBtn", 90},        {"applyUpdateBtn", 120},        {"failedUpdateBtn", 120},
    {"debugViewBtn", 140},          {"processingTimeBtn", 140},     {"pauseResumeCalibBtn", 160},
    {"troubleshootOffsetBtn", 160}, {"startTarselBtn", 230},        {"notCalibratedPanel/goToCalibrationBtn", 160},
};

void openPage(const char* name)
{
    QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
    QMetaObject::invokeMethod(item(root, name), "open");
}

const std::vector<std::string> kStatusLabels = {"isConnectedStatus", "isCalibratedStatus", "isTarselStatus",
                                                "isSignalStatus", "isUpdateAvailable"};

std::vector<Scene> scenes()
{
    const Row statusBar{"status bar", kStatusLabels, lightInk};
    return {
        {"calibration_page",
         [] {
             setLCEB();
             setIsCalibrated(false);
             setIsSignal(true);
             showUpdatesAvailable();
             showProgress(40);
             calibrationContent->setProperty("advancedOptionsVisible", true);
         },
         {"manualStartBtn", "autoStartBtn", "alignFingerTouchBtn", "cancelUpdateBtn", "debugViewBtn",
          "processingTimeBtn", "undistortionViewBtn"},
         {statusBar,
          {"input modes", {"radio:23", "stylusModeLabel", "radio:24", "fingerModeLabel"}, darkInk},
          {"pointers", {"radio:30", "mouseModeLabel", "radio:31", "touchModeLabel"}, darkInk},
          {"auto calibration modes", {"acModeLabel", "radio:35", "radio:36"}, darkInk},
          {"laser alignment modes", {"laserAlignModeLabel", "radio:37", "radio:38"}, darkInk}},
         {"isSignalStatus", "isUpdateAvailable"},
         {{34, "Start Update"}}},
        {"updates_downloaded", [] { showUpdatesDownloaded(true); }, {"applyUpdateBtn"}, {}},
        {"updates_failed", [] { showUpdatesDownloaded(false); }, {"failedUpdateBtn"}, {}},
        {"troubleshooting_page",
         [] {
             openPage("troubleshootingContent");
             showOffsetCorrectionBtn();
         },
         {"pauseResumeCalibBtn", "troubleshootOffsetBtn"},
         {statusBar, {"run on start-up", {"autoStartCheckbox", "autoStartLabel", "troubleshootDocLink"}, darkInk}}},
        {"accessory_page", [] { openPage("tarselContent"); }, {"startTarselBtn"}, {}},
        {"calibration_failed_report", [] { showACFailedInfo(); },
         {"acFailedReport/tryAgainBtn", "acFailedReport/goBackBtn", "acFailedReport/helpMeBtn"}, {}},
        // The disconnected view takes the report's place.
        {"disconnected", [] { showNoDevice(true); }, {"disconnectedExitBtn"}, {}},
        {"not_calibrated_panel", [] { showNotCalibratedInfo(); }, {"notCalibratedPanel/goToCalibrationBtn"}, {}},
    };
}

// Pure black: only a text's glyphs are drawn so dark on these screens (the
// buttons' borders are dark grey, the panels' background lighter still).
bool glyphInk(QRgb p) { return qGray(p) < 25; }

// No glyph pixel of the button's text lies outside the button's rectangle,
// in the rows of its text from the text's own extent or 8 px beside the
// button, whichever reaches farther; and the text is drawn inside.
void expectTextInside(const xserver::Image& shot, XServer& desktop, QQuickWidget* view, QQuickItem* button)
{
    QQuickItem* label = item(button, "buttonLabel");
    ASSERT_NE(label, nullptr);
    const QRect box = itemOnScreen(desktop, view, button);
    const QRect text = itemOnScreen(desktop, view, label);
    const QRect rows = QRect(box.left() - 8, text.top(), box.width() + 16, text.height()) | text;
    const QRect left(QPoint(rows.left(), rows.top()), QPoint(box.left() - 1, rows.bottom()));
    const QRect right(QPoint(box.right() + 1, rows.top()), QPoint(rows.right(), rows.bottom()));
    for (const QRect& side : {left, right}) {
        const QRect outside = inkBox(shot, side, glyphInk);
        EXPECT_TRUE(outside.isEmpty()) << "text pixels from x " << outside.left() << " to " << outside.right()
                                       << " beside the button from x " << box.left() << " to " << box.right();
    }
    EXPECT_FALSE(inkBox(shot, box.adjusted(2, 2, -2, -2), glyphInk).isEmpty()) << "the text is drawn";
}

// The parts of a row each show ink, and no two parts' ink overlaps. With
// the English texts every part keeps its own size.
void expectApart(const xserver::Image& shot, XServer& desktop, QQuickWidget* view, const Row& row, bool english)
{
    SCOPED_TRACE(row.name);
    std::vector<QRect> inks;
    for (const std::string& part : row.parts) {
        QQuickItem* i = onUiGet<QQuickItem*>([&] { return find(part); });
        ASSERT_NE(i, nullptr) << part;
        inks.push_back(inkBox(shot, itemOnScreen(desktop, view, i), row.ink));
        EXPECT_FALSE(inks.back().isEmpty()) << part << " shows nothing";
        if (english) {
            const QSizeF drawn = onUiGet<QSizeF>([=] { return i->mapRectToScene(QRectF(QPointF(), i->size())).size(); });
            EXPECT_NEAR(drawn.width(), onUiGet<qreal>([=] { return i->width(); }), 0.01) << part;
        }
    }
    for (size_t a = 0; a < inks.size(); ++a)
        for (size_t b = a + 1; b < inks.size(); ++b)
            EXPECT_FALSE(inks[a].intersects(inks[b])) << row.parts[a] << " runs into " << row.parts[b];
}

QQuickItem* statusLabelText(const std::string& label)
{
    return onUiGet<QQuickItem*>([&] { return item(find(label), "statusLabelText"); });
}

// Every shown status label draws its text at no less than 10 px, inside the
// status bar.
void expectStatusLabelsReadable()
{
    for (const std::string& label : kStatusLabels) {
        SCOPED_TRACE(label);
        QQuickItem* text = statusLabelText(label);
        ASSERT_NE(text, nullptr);
        if (!onUiGet<bool>([=] { return detail::shown(text); }))
            continue;
        const qreal drawnSize = onUiGet<qreal>([=] {
            return text->property("font").value<QFont>().pixelSize() * text->mapRectToScene(QRectF(0, 0, 1, 1)).height();
        });
        EXPECT_GE(drawnSize, 10 - 1e-6);
        const QRectF drawn = onUiGet<QRectF>([=] {
            return text->mapRectToScene(detail::alignedContent(
                text, QSizeF(text->property("contentWidth").toReal(), text->property("contentHeight").toReal())));
        });
        EXPECT_GE(drawn.top(), 0);
        EXPECT_LE(drawn.bottom(), 32) << "below the status bar";
    }
}

class LongTexts : public PanelOnDesktop, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override { startOnDesktop(QSize(1280, 1024), 0, [] { setWholeTexts(GetParam().texts); }); }
};

TEST_P(LongTexts, ButtonsHoldTheirTextsAndRowsKeepApart)
{
    QQuickWidget* view = widget(viewer);
    for (const Scene& s : scenes()) {
        SCOPED_TRACE(s.name);
        onUi(s.show);
        for (int step = 0; step < 2; ++step)  // a panel's fade
            onUi([this] { clock->step(1000); });
        ASSERT_TRUE(renderedAsNow(view));
        // A translation's status labels show whole; texts no translation
        // has may shorten them with an ellipsis.
        const QStringList mayBeElided =
            GetParam().statusMayBeShortened ? QStringList{QStringLiteral("statusLabelText")} : QStringList{};
        EXPECT_EQ(onUiGet<std::string>([=] { return cutParts(view, mayBeElided); }), "");
        expectStatusLabelsReadable();
        const xserver::Image shot = settledScreen(*desktop);
        keepScreenshot(*desktop, view, QStringLiteral("%1_%2").arg(GetParam().name, s.name));
        expectTextsInside(shot, windowOnScreen(*desktop, view), shownTexts(*desktop, view), false);

        for (const std::string& name : s.buttons) {
            SCOPED_TRACE(name);
            QQuickItem* button = onUiGet<QQuickItem*>([&] { return find(name); });
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(onUiGet<bool>([=] { return detail::shown(button); }));
            expectTextInside(shot, *desktop, view, button);
            const auto english = kEnglishWidths.find(name);
            if (GetParam().texts.empty() && english != kEnglishWidths.end()) {
                EXPECT_EQ(onUiGet<double>([=] { return button->width(); }), english->second);
            }
        }
        for (const Row& row : s.rows)
            expectApart(shot, *desktop, view, row, GetParam().texts.empty());

        Recorder::get().clear();
        for (const std::string& part : s.clicks) {
            const QRect drawn = itemOnScreen(*desktop, view, onUiGet<QQuickItem*>([&] { return find(part); }));
            desktop->clickOnScreen({drawn.right() - 2, drawn.center().y()});
        }
        if (!s.events.empty()) {
            EXPECT_TRUE(Recorder::get().waitForCode(s.events.back().code));
            EXPECT_EQ(Recorder::get().all(), s.events);
        }
    }
}

// An update text of the given length in characters, in words.
std::string updateTextOf(size_t length)
{
    const std::string words = "Version 2.2 is ready: click here to download it, read what changed and restart. ";
    std::string text;
    while (text.size() < length)
        text += words;
    text.resize(length);
    return text;
}

// The height of the glyphs of each part's text (a status label's, a radio
// button's label, or the part itself).
std::map<std::string, int> glyphHeights(const xserver::Image& shot, XServer& desktop, QQuickWidget* view,
                                        const std::vector<std::string>& parts)
{
    std::map<std::string, int> heights;
    for (const std::string& part : parts) {
        QQuickItem* text = onUiGet<QQuickItem*>([&] {
            QQuickItem* i = find(part);
            QQuickItem* label = item(i, part.rfind("radio:", 0) == 0 ? "radioLabel" : "statusLabelText");
            return label ? label : i;
        });
        const QColor color = onUiGet<QColor>([=] { return text->property("color").value<QColor>(); });
        const InkTest ink = qGray(color.rgb()) > 128 ? InkTest(lightInk) : InkTest(darkInk);
        heights[part] = inkBox(shot, itemOnScreen(desktop, view, text), ink).height();
    }
    return heights;
}

// A language's texts with a long update text of the given length.
struct UpdateTextCase {
    Language language;
    size_t length;
};

void PrintTo(const UpdateTextCase& c, std::ostream* os) { *os << c.language.name << ", " << c.length; }

std::vector<UpdateTextCase> updateTextCases()
{
    std::vector<UpdateTextCase> cases;
    for (const Language& l : kLanguages)
        for (size_t length : {148, 500})
            cases.push_back({l, length});
    return cases;
}

class LongUpdateText : public PanelOnDesktop, public ::testing::WithParamInterface<UpdateTextCase> {
protected:
    void SetUp() override
    {
        startOnDesktop(QSize(1280, 1024), 0, [] {
            setLCEB();
            setIsCalibrated(false);
            setIsSignal(true);
            showUpdatesAvailable();
            calibrationContent->setProperty("advancedOptionsVisible", true);
        });
    }

    xserver::Image screenAsNow(const QString& name)
    {
        for (int step = 0; step < 2; ++step)
            onUi([this] { clock->step(1000); });
        EXPECT_TRUE(renderedAsNow(widget(viewer)));
        keepScreenshot(*desktop, widget(viewer), name);
        return settledScreen(*desktop);
    }
};

// A long update text leaves the other status labels whole and the mode rows
// at a readable size: it takes the room that is left, shortened with an
// ellipsis. The sizes are measured against the English texts.
TEST_P(LongUpdateText, IsShortenedAndLeavesTheOtherLabelsReadable)
{
    QQuickWidget* view = widget(viewer);
    const Row statusBar{"status bar", kStatusLabels, lightInk};
    std::vector<std::string> measured = statusBar.parts;
    measured.insert(measured.end(), {"acModeLabel", "laserAlignModeLabel", "radio:35", "radio:38"});
    const auto shortHeights = glyphHeights(screenAsNow("update_text_short"), *desktop, view, measured);

    NamedTexts texts = GetParam().language.texts;
    texts.push_back({"updateText", updateTextOf(GetParam().length)});
    onUi([&] { setWholeTexts(texts); });
    const xserver::Image shot =
        screenAsNow(QStringLiteral("update_text_%1_%2").arg(GetParam().language.name).arg(GetParam().length));
    const auto longHeights = glyphHeights(shot, *desktop, view, measured);
    for (const std::string& part : measured) {
        SCOPED_TRACE(part);
        EXPECT_GT(shortHeights.at(part), 6);
        // Drawn at no less than 10 px of the 12 px the labels are given.
        EXPECT_GE(longHeights.at(part), shortHeights.at(part) * 10 / 12 - 1);
    }
    expectApart(shot, *desktop, view, statusBar, false);
    expectTextsInside(shot, windowOnScreen(*desktop, view), shownTexts(*desktop, view), false);
    expectStatusLabelsReadable();
    for (const std::string& label : kStatusLabels) {
        SCOPED_TRACE(label);
        QQuickItem* text = statusLabelText(label);
        EXPECT_EQ(onUiGet<bool>([=] { return text->property("truncated").toBool(); }), label == "isUpdateAvailable")
            << "only the update text is shortened with an ellipsis";
    }
    QQuickItem* update = statusLabelText("isUpdateAvailable");

    // A click on what the label shows still asks for the update.
    Recorder::get().clear();
    const QRect drawn = itemOnScreen(*desktop, view, update);
    desktop->clickOnScreen({drawn.left() + 4, drawn.center().y()});
    EXPECT_TRUE(Recorder::get().waitForCode(34));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongUpdateText, ::testing::ValuesIn(updateTextCases()),
                         [](const ::testing::TestParamInfo<UpdateTextCase>& info) {
                             return std::string(info.param.language.name) + std::to_string(info.param.length) +
                                    "Characters";
                         });

INSTANTIATE_TEST_SUITE_P(Languages, LongTexts, ::testing::ValuesIn(languages()),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

}  // namespace
