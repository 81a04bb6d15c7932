// Texts by property name, notification dialogs and desktop messages.

#include "panel_host.h"

using namespace panel_test;

namespace {

// Reads a property on the user-interface thread; absent names give an invalid QVariant.
QVariant prop(QObject* o, const char* name)
{
    return onUiGet<QVariant>([=] { return o->property(name); });
}

class TextsTest : public PanelTest {
protected:
    void SetUp() override { startPanel(); }
};

// Passes the four arrays with names.size() as the count, so all four vectors need at least that
// many entries.
void setTexts(std::vector<const char*> names, std::vector<const char*> values, std::vector<int> nameLens,
              std::vector<int> valueLens)
{
    onUi([&] { setText(names.data(), values.data(), nameLens.data(), valueLens.data(), int(names.size())); });
}

TEST_F(TextsTest, SetTextWritesEveryRootByName)
{
    // Opens the laser view first so that laserroot exists for the search below.
    onUi([] { showLaserAlign(); });
    struct Case {
        const char* what;
        const char* name;
        int nameLen;
        const char* value;
        int valueLen;
        const char* property;
        const char* expected;
    };
    // Lengths of -1 take whole strings. A length of 2 keeps the value's first two letters, 11 cuts
    // "exitBtnTextXYZ" to "exitBtnText", and a non-text property reads back the text "7".
    const Case cases[] = {
        {"whole texts", "calibText2", -1, "Esc bricht ab", -1, "calibText2", "Esc bricht ab"},
        {"value cut by characters", "calibText3", -1, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 2, "calibText3", "\xC3\xA4\xC3\xB6"},
        {"name cut to a shorter name", "exitBtnTextXYZ", 11, "Beenden", -1, "exitBtnText", "Beenden"},
        {"non-text property written as text", "numConnected", -1, "7", -1, "numConnected", "7"},
        {"characters beyond Latin-1 kept", "continueText", -1, "\xE5\x86\x8D", -1, "continueText", "\xE5\x86\x8D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setTexts({c.name}, {c.value}, {c.nameLen}, {c.valueLen});
        bool found = false;
        // A name may exist on any of the three roots: every root that has it must hold the value,
        // and at least one root must have it.
        for (QObject* r : {root, croot, laserroot}) {
            const QVariant v = prop(r, c.property);
            if (v.isValid()) {
                found = true;
                EXPECT_EQ(v.toString(), QString::fromUtf8(c.expected));
            }
        }
        EXPECT_TRUE(found);
    }
    // The crosshair view shows its new line; the other roots got a property nothing shows.
    EXPECT_TRUE(prop(croot, "calibText2").toString() == QStringLiteral("Esc bricht ab"));
    EXPECT_EQ(prop(root, "calibText2").toString(), QStringLiteral("Esc bricht ab"));
    EXPECT_EQ(prop(laserroot, "calibText2").toString(), QStringLiteral("Esc bricht ab"));
    // exitBtnText also reaches the disconnected screen's exit button as its buttonText.
    EXPECT_EQ(item(root, "disconnectedExitBtn")->property("buttonText").toString(), QStringLiteral("Beenden"));
}

TEST_F(TextsTest, SetTextAppliesPairsInOrderAndIgnoresEmptyCalls)
{
    // The same name is given twice, and pairs apply in order, so "Back" wins over the first value.
    setTexts({"statusGoBackText", "statusGoBackText"}, {"Zur\xC3\xBC" "ck", "Back"}, {-1, -1}, {-1, -1});
    EXPECT_EQ(prop(root, "statusGoBackText").toString(), QStringLiteral("Back"));
    onUi([] {
        // Null arrays with count 3 and a zero count must not crash; the null value in the third
        // call then reads back as an empty string.
        setText(nullptr, nullptr, nullptr, nullptr, 3);
        const char* names[] = {"statusGoBackText"};
        const char* values[] = {"x"};
        const int lens[] = {-1};
        setText(names, values, lens, lens, 0);
        const char* nullValues[] = {nullptr};
        setText(names, nullValues, lens, lens, 1);
    });
    EXPECT_EQ(prop(root, "statusGoBackText").toString(), QString()) << "a null value is an empty text";
}

TEST_F(TextsTest, NotificationDialogsStackAndOnlyTheLatestCloses)
{
    // The title is given in Latin-1 and the text in UTF-8, as the expectations below decode them.
    onUi([] { showNotificationDialog("Hinweis \xE4", "Kalibrierung f\xC3\xBCr Sensor", false); });
    QQuickWidget* first = widget(notificationDialog);
    onUi([] { showNotificationDialog("Second", "Two", true); });
    QQuickWidget* second = widget(notificationDialog);
    // Each call opens its own dialog, and notificationDialog follows the newest one.
    ASSERT_NE(first, second);

    EXPECT_EQ(onUiGet<QString>([&] { return first->windowTitle(); }), QString::fromUtf8("Hinweis \xC3\xA4"))
        << "the title is Latin-1";
    EXPECT_EQ(onUiGet<QString>([&] { return first->rootObject()->property("nText").toString(); }),
              QString::fromUtf8("Kalibrierung f\xC3\xBCr Sensor")) << "the text is UTF-8";
    EXPECT_EQ(onUiGet<QSize>([&] { return first->size(); }), QSize(520, 100));
    // The last argument controls the cancel button: false hides it and true shows it.
    EXPECT_FALSE(onUiGet<bool>([&] { return item(first->rootObject(), "cancelBtn")->isVisible(); }));
    EXPECT_TRUE(onUiGet<bool>([&] { return item(second->rootObject(), "cancelBtn")->isVisible(); }));

    // Only the newest dialog closes; the older one stays visible.
    onUi([] { closeNotificationDialog(); });
    EXPECT_TRUE(onUiGet<bool>([&] { return first->isVisible(); }));
    EXPECT_FALSE(onUiGet<bool>([&] { return second->isVisible(); }));
}

}  // namespace
