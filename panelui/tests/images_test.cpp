// Every picture of the panel stands out from the background of the screen
// that shows it: most of its visible pixels differ clearly in colour from
// that background (a white picture on a white screen shows nothing).

#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// CIE L*a*b* of an sRGB colour (D65 white).
struct Lab {
    double l, a, b;
};

Lab toLab(QRgb c)
{
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const double r = linear(qRed(c)), g = linear(qGreen(c)), b = linear(qBlue(c));
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double colourDistance(QRgb p, QRgb q)
{
    const Lab a = toLab(p), b = toLab(q);
    return std::hypot(a.l - b.l, a.a - b.a, a.b - b.b);
}

// The share of the picture's visible pixels (at least half opaque) that,
// laid over the background, differ from it by a colour distance of 20 or
// more (a clear difference; 2 to 3 is the least an eye tells apart).
double standingOut(const QImage& picture, QColor background)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb bg = background.rgb();
    int visible = 0, distinct = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int alpha = qAlpha(p);
            if (alpha < 128)
                continue;
            auto over = [&](int fg, int back) { return (fg * alpha + back * (255 - alpha)) / 255; };
            const QRgb shown = qRgb(over(qRed(p), qRed(bg)), over(qGreen(p), qGreen(bg)), over(qBlue(p), qBlue(bg)));
            ++visible;
            distinct += colourDistance(shown, bg) >= 20;
        }
    return visible ? double(distinct) / visible : 0;
}

struct Shown {
    const char* image;
    const char* where;
    QColor background;
};

const QColor kLaserScreen("white");
const QColor kInfoBox("#039be5");
const QColor kStatusBar(20, 20, 20);  // black at 0.6 over the window's #333333
const QColor kWindow("#333333");
const QColor kReportBox(92, 92, 92);  // #33ffffff over #333333
const QColor kPage("#dadada");        // the page area's gradient, halfway

const Shown kShown[] = {
    {"handleftwhite.png", "hand hint of a laser dot", kLaserScreen},
    {"bluetogreen.png", "hand hint while auto correcting", kLaserScreen},
    {"physicalalign_horizontal_CW.png", "gear hint, clockwise", kLaserScreen},
    {"physicalalign_horizontal_CCW.png", "gear hint, counter-clockwise", kLaserScreen},
    {"physicalalignleft.png", "side hint, left", kLaserScreen},
    {"physicalalignright.png", "side hint, right", kLaserScreen},
    {"loading_black.png", "laser dot and covers", kLaserScreen},
    {"check.png", "done dot", QColor("#0a8f08")},
    {"check.png", "partly done dot of the edition screen", QColor("#ffff00")},
    {"physicalaligninfo.png", "info box", kInfoBox},
    {"V_Align.png", "info box", kInfoBox},
    {"H_Align.png", "info box", kInfoBox},
    {"dottracing3.png", "dot tracing info box", kInfoBox},
    {"isconnected.png", "status bar", kStatusBar},
    {"isnotconnected.png", "status bar", kStatusBar},
    {"calibrated.png", "status bar", kStatusBar},
    {"notcalibrated.png", "status bar", kStatusBar},
    {"tarselcalibrated.png", "status bar", kStatusBar},
    {"tarselnotcalibrated.png", "status bar", kStatusBar},
    {"issignal.png", "status bar", kStatusBar},
    {"update.png", "status bar", kStatusBar},
    {"calibration2.png", "menu button", kWindow},
    {"tarsel2.png", "menu button", kWindow},
    {"diagnose2.png", "menu button", kWindow},
    {"quit2.png", "menu button", kWindow},
    {"calibration2.png", "active menu button", QColor("black")},
    {"loading.png", "main window", kWindow},
    {"isconnected_white.png", "problem report", kReportBox},
    {"calibration2.png", "problem report", kReportBox},
    {"diagnose2.png", "problem report", kReportBox},
    {"check_green.png", "problem report", kReportBox},
    {"fail.png", "problem report", kReportBox},
    {"loading_black.png", "update block of the calibration page", kPage},
    {"tarseldiagram.png", "accessory page", kPage},
};

// Shown on no screen: window and tray icons, the splash screen's own
// window, and a soft shadow that is faint by design.
const std::set<QString> kNotOnAScreen = {
    "Kavrel.png", "splash.png", "splash_BRASK_Edition.png", "splash_v3.png", "splash_v3_BRASK_Edition.png",
    "shadow.png"};

TEST(Images, EveryPictureStandsOutFromItsScreen)
{
    for (const Shown& s : kShown) {
        SCOPED_TRACE(std::string(s.image) + " on the " + s.where);
        const QImage image(QStringLiteral(":/Res/") + QString::fromLatin1(s.image));
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(standingOut(image, s.background), 0.75);
    }
}

TEST(Images, EveryPictureOfTheResourcesIsInTheTable)
{
    std::set<QString> listed = kNotOnAScreen;
    for (const Shown& s : kShown)
        listed.insert(QString::fromLatin1(s.image));
    for (QDirIterator it(QStringLiteral(":/Res")); it.hasNext();) {
        it.next();
        EXPECT_TRUE(listed.count(it.fileName())) << it.fileName().toStdString() << " is checked nowhere";
    }
}

}  // namespace
