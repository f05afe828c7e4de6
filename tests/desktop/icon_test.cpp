#include <QFile>
#include <QRectF>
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

}  // namespace
