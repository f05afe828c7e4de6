#include <QColor>
#include <QFile>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Icon themes and the toolkits that draw launchers read the icon as an XML
// document whose root is an SVG element with a square drawing area.
TEST(Icon, IsAWellFormedSquareSvgDocument) {
    QFile file(SORAFUDA_ICON);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << SORAFUDA_ICON;
    QXmlStreamReader xml(&file);

    ASSERT_TRUE(xml.readNextStartElement()) << xml.errorString().toStdString();
    EXPECT_EQ(xml.name(), u"svg");
    EXPECT_EQ(xml.namespaceUri(), u"http://www.w3.org/2000/svg");
    const QStringList box =
        xml.attributes().value("viewBox").toString().split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(box.size(), 4);
    EXPECT_GT(box[2].toDouble(), 0);
    EXPECT_EQ(box[2].toDouble(), box[3].toDouble());

    int elements = 0;
    while (!xml.atEnd()) {
        elements += xml.readNext() == QXmlStreamReader::StartElement;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line "
                                 << xml.lineNumber();
    EXPECT_GT(elements, 1) << "the icon draws nothing";
}

// Launchers and software centres that take no SVG pick the PNG of the size they
// draw; each must be the size its directory says, and show the icon.
TEST(Icon, HasAPngOfEachSizeThatDrawsIt) {
    for (const int size : {SORAFUDA_ICON_SIZES}) {
        SCOPED_TRACE(size);
        const QString path =
            QStringLiteral(SORAFUDA_ICON_DIR "/%1x%1/" SORAFUDA_APP_ID ".png").arg(size);
        QImage png(path);
        ASSERT_FALSE(png.isNull()) << path.toStdString();
        EXPECT_EQ(png.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < png.height(); ++y) {
            for (int x = 0; x < png.width(); ++x) {
                opaque += png.pixelColor(x, y).alpha() == 255;
            }
        }
        // The icon is a slip on a rounded square of sky that fills most of it.
        EXPECT_GT(opaque, size * size / 2) << "the icon is mostly transparent";
    }
}

}  // namespace
