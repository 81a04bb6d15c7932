// The troubleshooting page's preview image, blob overlay and processing figures.

#include <QDir>
#include <QQuickImageProvider>

#include "blobcontainer.h"
#include "panel_host.h"

using namespace panel_test;

namespace {

// Reads the property on the UI thread through onUiGet, so tests can poll QML state from the test
// thread.
QVariant prop(QObject* o, const char* name)
{
    return onUiGet<QVariant>([=] { return o->property(name); });
}

// The provider as the QML engine sees it.
QImage requestPreview()
{
    auto* provider = reinterpret_cast<QQuickImageProvider*>(preview);
    QSize size;
    return provider->requestImage(QStringLiteral("1"), &size, QSize());
}

// Holds one entry per blob in parallel vectors, in the argument order showBlobs takes. add fixes
// the angles at 0.5 and -0.5 so a test can check that angle1 reaches the records.
struct Blobs {
    std::vector<int> x, y, w, h, id;
    std::vector<double> a1, a2, area;
    void add(int bx, int by, int bw, int bh, int bid, double barea)
    {
        x.push_back(bx);
        y.push_back(by);
        w.push_back(bw);
        h.push_back(bh);
        id.push_back(bid);
        a1.push_back(0.5);
        a2.push_back(-0.5);
        area.push_back(barea);
    }
    void show(int sensor, int videoWidth, int videoHeight)
    {
        // The count passed is x.size(). add grows every vector together, so all arrays have that
        // length; an empty Blobs passes a count of 0.
        onUi([&] {
            showBlobs(x.data(), y.data(), w.data(), h.data(), id.data(), sensor, a1.data(), a2.data(),
                      area.data(), videoWidth, videoHeight, int(x.size()));
        });
    }
};

// The boxes drawn for one sensor layer, with the texts beside each.
struct Drawn {
    QRectF box;
    QStringList lines;
    double labelX;
};

// Collects every blobBox whose blob item and that item's parent layer are both visible, so boxes
// in hidden or cleared sensor layers are not counted.
std::vector<Drawn> drawnBoxes()
{
    return onUiGet<std::vector<Drawn>>([] {
        std::vector<Drawn> drawn;
        for (QQuickItem* box : visualItemsNamed(troubleshootingContent, "blobBox")) {
            QQuickItem* blob = box->parentItem();
            if (!blob->isVisible() || !blob->parentItem()->isVisible())
                continue;
            // The box rectangle is in the blob item's coordinates. labelX stays 0 if the blob has
            // no blobLabels child.
            Drawn d{QRectF(box->x(), box->y(), box->width(), box->height()), {}, 0};
            for (QQuickItem* sibling : blob->childItems())
                if (sibling->objectName() == QLatin1String("blobLabels")) {
                    d.labelX = sibling->x();
                    for (QQuickItem* line : sibling->childItems())
                        d.lines << line->property("text").toString();
                }
            drawn.push_back(d);
        }
        return drawn;
    });
}

class PreviewTest : public PanelTest {
protected:
    // Closes every toggled panel and then opens the troubleshooting page, so each test starts with
    // the preview and blob canvas on screen.
    void SetUp() override
    {
        startPanel();
        showMainLoaded();
        onUi([] {
            QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
            QMetaObject::invokeMethod(troubleshootingContent, "open");
        });
    }
};

TEST_F(PreviewTest, PreviewReadsOneBitRowsPaddedToFourBytes)
{
    // Before any updatePreview call the provider has nothing to give.
    EXPECT_TRUE(requestPreview().isNull()) << "empty until the first frame";
    // 100 pixels wide: 16 bytes a row. Row r has pixel r white (MSB first) and
    // everything else black; the padding bytes are set to catch a wrong stride.
    const int width = 100, height = 8, stride = 16;
    std::vector<unsigned char> frame(stride * height, 0);
    for (int r = 0; r < height; ++r) {
        // Bit 0x80 >> (r % 8) of byte r / 8 is pixel r. For example, r = 3 sets 0x10 in byte 0.
        // Bytes 13..15 are padding, since 100 pixels fill 13 bytes.
        frame[r * stride + r / 8] |= 0x80 >> (r % 8);
        for (int pad = 13; pad < stride; ++pad)
            frame[r * stride + pad] = 0xFF;
    }
    onUi([&] { updatePreview(frame.data(), width, height); });
    // counter counts delivered frames, and the image source carries it so QML asks the provider
    // again.
    EXPECT_EQ(prop(troubleshootingContent, "counter").toInt(), 1);
    EXPECT_EQ(item(troubleshootingContent, "previewImage")->property("source").toString(),
              QStringLiteral("image://preview/1"));

    const QImage image = requestPreview();
    ASSERT_EQ(image.size(), QSize(width, height));
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // White only on the diagonal proves both the MSB-first bit order and the 16-byte
            // stride; a 13-byte stride would shift rows and read the 0xFF padding as white.
            const QRgb expected = (c == r) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            ASSERT_EQ(image.pixel(c, r), expected) << r << "," << c;
        }

    // The provider hands out copies: the host may reuse its buffer afterwards.
    std::fill(frame.begin(), frame.end(), 0xFF);
    // The image taken before the buffer was overwritten is unchanged.
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
    onUi([&] { updatePreview(frame.data(), width, height); });
    EXPECT_EQ(prop(troubleshootingContent, "counter").toInt(), 2);
    EXPECT_EQ(requestPreview().pixel(1, 0), qRgb(255, 255, 255)) << "the latest frame answers";
    // A null buffer clears the stored frame, so the provider returns a null image.
    onUi([] { updatePreview(nullptr, 10, 10); });
    EXPECT_TRUE(requestPreview().isNull());
}

TEST_F(PreviewTest, BlobOverlayPlacesAtMostTenBoxesPerSensor)
{
    Blobs b;
    b.add(320, 240, 20, 10, 7, 12.9);
    b.add(500, 100, 30, 30, 8, 40.0);
    b.show(0, 640, 480);
    ASSERT_TRUE(waitUntil([] { return blobs->records.size() == 2; }));
    std::vector<Drawn> drawn = drawnBoxes();
    ASSERT_EQ(drawn.size(), 2u);
    // Blob x and y are its centre, and the 640 x 480 video maps onto a 480 x 360 canvas. x = (320
    // - 10) / 640 * 480 = 232.5 and y = (240 - 5) / 480 * 360 = 176.25, while the size stays 20 x
    // 10.
    EXPECT_EQ(drawn[0].box, QRectF((320 - 10) / 640.0 * 480, (240 - 5) / 480.0 * 360, 20, 10));
    // An area of 12.9 shows as "Size: 12", so the fraction is cut off, not rounded.
    EXPECT_EQ(drawn[0].lines, (QStringList{"ID: 7", "x: 320 / y: 240", "Size: 12"}));
    EXPECT_EQ(drawn[0].labelX, drawn[0].box.x() + 20 + 5) << "labels right of the box";
    // The second blob's x of 500 is past 470, so its labels sit 100 to the left of its box.
    EXPECT_EQ(drawn[1].labelX, drawn[1].box.x() - 100) << "x above 470: labels left of the box";
    EXPECT_DOUBLE_EQ(blobs->records[0].angle1, 0.5);

    // Another sensor's list leaves this layer; fifteen blobs show ten.
    Blobs many;
    for (int i = 0; i < 15; ++i)
        many.add(10 + 20 * i, 50, 8, 8, i, 4);
    many.show(3, 320, 240);
    EXPECT_EQ(blobs->sensorID, 3);
    EXPECT_EQ(blobs->records.size(), 15);
    // All fifteen records are kept, but only ten are drawn in sensor 3's layer. Sensor 0's two
    // boxes remain, giving 12.
    EXPECT_EQ(drawnBoxes().size(), 2u + 10u);
    EXPECT_EQ(prop(troubleshootingContent, "videoWidth").toInt(), 320);

    // An empty list clears its sensor's layer and keeps the video size.
    Blobs none;
    // An empty list for sensor 3 removes only that layer's ten boxes.
    none.show(3, 999, 999);
    EXPECT_EQ(drawnBoxes().size(), 2u);
    EXPECT_EQ(prop(troubleshootingContent, "videoWidth").toInt(), 320);

    // A sensor id outside 0..9 draws nothing.
    many.show(12, 640, 480);
    EXPECT_EQ(drawnBoxes().size(), 2u);
}

TEST_F(PreviewTest, ProcessingFiguresAndScreenshot)
{
    // The figures box sits on the calibration page: look at it there.
    auto boxShown = [] {
        return onUiGet<bool>([] {
            QMetaObject::invokeMethod(root, "openCalibrationPage");
            const bool shown = item(root, "processingBox")->isVisible();
            QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
            QMetaObject::invokeMethod(troubleshootingContent, "open");
            return shown;
        });
    };
    EXPECT_FALSE(boxShown()) << "no figures yet";
    EXPECT_EQ(prop(item(root, "processingTimeText"), "text").toString(), QString());
    onUi([] {
        // The arguments map to the checked figures in order: time 4.5, FPS 60, D-FPS 2, H-Blank
        // 94, frame 1234, StartX 8, StartY 16, width 752, height 480.
        showProcessingDetails(4.5, 60, 2, 94, 1234, 8, 16, 752, 480);
        setK(0.25);
        setSensorResolution(752, 480);
    });
    EXPECT_EQ(prop(item(root, "processingTimeText"), "text").toString(), QStringLiteral("4.5 ms"));
    EXPECT_DOUBLE_EQ(prop(calibrationContent, "processingTime").toDouble(), 4.5);
    EXPECT_EQ(prop(calibrationContent, "windowWidth").toInt(), 752);
    EXPECT_EQ(prop(calibrationContent, "frame").toInt(), 1234);
    EXPECT_DOUBLE_EQ(prop(calibrationContent, "k0").toDouble(), 0.25);
    EXPECT_EQ(prop(troubleshootingContent, "sensorResolution1").toInt(), 752);
    EXPECT_TRUE(boxShown());
    const QStringList figures = onUiGet<QStringList>([] {
        QStringList lines;
        for (QQuickItem* i : visualItems(item(root, "processingBox")))
            if (i->property("text").isValid())
                lines << i->property("text").toString();
        return lines;
    });
    EXPECT_EQ(figures, (QStringList{"4.5 ms\tFrame: 1234", "FPS: 60 \tD-FPS: 2", "H-Blank: 94",
                                    "StartX: 8 \tStartY: 16", "Width: 752 \tHeight: 480"}));

    // A frame with a white square and one blob over it, as a user would see it.
    const int w = 640, h = 480, stride = 80;
    std::vector<unsigned char> frame(stride * h, 0);
    for (int y = 200; y < 280; ++y)
        for (int x = 280 / 8; x < 360 / 8; ++x)
            frame[y * stride + x] = 0xFF;
    onUi([&] { updatePreview(frame.data(), w, h); });
    Blobs b;
    b.add(320, 240, 40, 40, 1, 1600);
    b.show(0, 640, 480);
    QQuickItem* image = item(troubleshootingContent, "previewImage");
    // Waits for status 1 so the grab shows the new frame, not the previous one.
    ASSERT_TRUE(waitUntil([=] { return image->property("status").toInt() == 1; }));  // Image.Ready
    const QImage shot = onUiGet<QImage>([] { return widget(viewer)->grabFramebuffer(); });
    // Canvas (240, 180) is the canvas centre, which is video (320, 240), inside the square.
    const QPointF centre = onUiGet<QPointF>([=] {
        return item(troubleshootingContent, "blobCanvas")->mapToScene(QPointF(240, 180));
    });
    EXPECT_EQ(shot.pixel(centre.toPoint()), qRgb(255, 255, 255)) << "the preview's white square";
    // Canvas (20, 300) is about video (27, 400), outside the square.
    const QPointF corner = onUiGet<QPointF>([=] {
        return item(troubleshootingContent, "blobCanvas")->mapToScene(QPointF(20, 300));
    });
    EXPECT_EQ(shot.pixel(corner.toPoint()), qRgb(0, 0, 0));
    // The blob's box is drawn over the preview: its red left border lies on
    // the white square (canvas x 225..227 at the blob's height).
    const QPointF border = onUiGet<QPointF>([=] {
        // The box's left edge is at (320 - 20) / 640 * 480 = 225, and its top is at (240 - 20) /
        // 480 * 360 = 165, so y 185 lies on the border.
        return item(troubleshootingContent, "blobCanvas")->mapToScene(QPointF(226, 185));
    });
    const QRgb onBorder = shot.pixel(border.toPoint());
    EXPECT_GT(qRed(onBorder), 200);
    EXPECT_LT(qGreen(onBorder), 60) << "the preview hides the blob's box";
    // The screenshot is saved only when PANELUI_SCREENSHOT_DIR is set.
    if (const char* dir = getenv("PANELUI_SCREENSHOT_DIR"))
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("troubleshooting.png")));
}

}  // namespace
