#include "src/window/sorafuda_app.h"
#include "src/window/status_texts.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace sorafuda {
namespace {

using testing::WindowFixture;

// WCAG 2 level AA for body text.
constexpr double MIN_CONTRAST = 4.5;

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& color) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A palette written as qt6ct writes its colour schemes: the 21 colours of
// QPalette::ColorRole in the order of the enumeration, the same for every group.
QPalette scheme(const QString& colours) {
    const QStringList list = colours.split(QStringLiteral(", "));
    QPalette palette;
    for (int role = 0; role < list.size(); ++role) {
        palette.setColor(static_cast<QPalette::ColorRole>(role), QColor(list[role]));
    }
    return palette;
}

struct Scheme {
    const char* name;
    QPalette (*palette)();
};

void PrintTo(const Scheme& scheme, std::ostream* out) {
    *out << scheme.name;
}

const Scheme SCHEMES[] = {
    {"default", [] { return QApplication::style()->standardPalette(); }},
    // /usr/share/qt6ct/colors/darker.conf, active colours.
    {"qt6ct darker",
     [] {
         return scheme(
             "#ffffffff, #ff424245, #ff979797, #ff5e5c5b, #ff302f2e, #ff4a4947, #ffffffff, "
             "#ffffffff, #ffffffff, #ff3d3d3d, #ff222020, #ffe7e4e0, #ff12608a, #fff9f9f9, "
             "#ff0986d3, #ffa70b06, #ff5c5b5a, #ffffffff, #ff3f3f36, #ffffffff, #80ffffff");
     }},
    // Adwaita dark as GTK draws it: light grey text on dark grey.
    {"Adwaita dark",
     [] {
         return scheme(
             "#ffeeeeec, #ff353535, #ff4a4a4a, #ff404040, #ff1b1b1b, #ff2a2a2a, #ffffffff, "
             "#ffffffff, #ffeeeeec, #ff2d2d2d, #ff353535, #ff000000, #ff15539e, #ffffffff, "
             "#ff3584e4, #ff1b6acb, #ff323232, #ff000000, #ff000000, #ffffffff, #80eeeeec");
     }},
    // High contrast, white on black.
    {"high contrast inverse",
     [] {
         return scheme(
             "#ffffffff, #ff000000, #ffffffff, #ffffffff, #ffffffff, #ffffffff, #ffffffff, "
             "#ffffffff, #ffffffff, #ff000000, #ff000000, #ff000000, #ff1aebff, #ff000000, "
             "#ffffff00, #ff00ff00, #ff000000, #ff000000, #ff000000, #ffffffff, #ffffffff");
     }},
    // High contrast, black on white.
    {"high contrast",
     [] {
         return scheme(
             "#ff000000, #ffffffff, #ff000000, #ff000000, #ff000000, #ff000000, #ff000000, "
             "#ff000000, #ff000000, #ffffffff, #ffffffff, #ff000000, #ff37006e, #ffffffff, "
             "#ff00009f, #ff800080, #ffffffff, #ff000000, #ffffffff, #ff000000, #ff000000");
     }},
};

// The window under an application palette of each scheme, with text in every
// label: a fortune shown and the cooldown counting.
class ContrastTest : public WindowFixture, public ::testing::WithParamInterface<Scheme> {
  protected:
    void SetUp() override {
        saved = QApplication::palette();
        QApplication::setPalette(GetParam().palette());
        WindowFixture::SetUp();
        window.app().render(Json::parse(
            R"({"result": "大吉", "comment": "願い事は叶う", "timestamp": "2026-12-16 09:00:00"})"));
        window.app().start_timer(WAIT_LIMIT);
    }
    void TearDown() override {
        WindowFixture::TearDown();
        QApplication::setPalette(saved);
    }

    QPalette saved;
};

// What each label paints with: the colours of the roles it draws its text and
// fills its background with.
TEST_P(ContrastTest, EveryLabelsTextStandsOutFromItsBackground) {
    for (QLabel* shown : window.labels()) {
        SCOPED_TRACE(shown->objectName().toStdString());
        EXPECT_FALSE(shown->text().isEmpty());
        const QColor text = shown->palette().color(QPalette::Active, shown->foregroundRole());
        const QColor background = shown->palette().color(QPalette::Active, shown->backgroundRole());
        EXPECT_GE(contrast(text, background), MIN_CONTRAST)
            << text.name().toStdString() << " on " << background.name().toStdString();
    }
}

// The colour most pixels of `image` have.
QColor most_common_colour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

// What the labels really look like on screen: the background a grab shows, and
// the ink in it that stands out most from that background (the cores of the
// strokes; their anti-aliased edges blend into the background).
TEST_P(ContrastTest, GrabbedLabelsShowTheirTextInReadableInk) {
    for (QLabel* shown : window.labels()) {
        SCOPED_TRACE(shown->objectName().toStdString());
        const QImage image = shown->grab().toImage();
        const QColor background = most_common_colour(image);
        EXPECT_EQ(background, shown->palette().color(QPalette::Active, QPalette::Window))
            << background.name().toStdString();
        double strongest = 1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                strongest = std::max(strongest, contrast(image.pixelColor(x, y), background));
            }
        }
        EXPECT_GE(strongest, MIN_CONTRAST);
        RecordProperty(shown->objectName().toStdString(),
                       QString::number(strongest, 'f', 2).toStdString());
    }
}

// The labels fix their colours; the button keeps the scheme's, as every other
// button of the desktop does.
TEST_P(ContrastTest, TheButtonKeepsTheSchemesColours) {
    const QPalette scheme = QApplication::palette();
    const QPalette button = window.button("draw_btn")->palette();
    for (const auto role : {QPalette::Button, QPalette::ButtonText}) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            EXPECT_EQ(button.color(group, role), scheme.color(group, role))
                << "role " << role << ", group " << group;
        }
    }
}

// The sky blue was chosen against the default scheme's text colour, so under
// it the window looks as it always has.
TEST(DefaultScheme, LabelsKeepItsTextColour) {
    const QPalette standard = QApplication::style()->standardPalette();
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(standard);
    {
        testing::TestWindow window;
        ASSERT_TRUE(window.open());
        for (const QLabel* shown : window.labels()) {
            SCOPED_TRACE(shown->objectName().toStdString());
            EXPECT_EQ(shown->palette().color(QPalette::Active, QPalette::WindowText),
                      standard.color(QPalette::Active, QPalette::WindowText));
        }
    }
    QApplication::setPalette(saved);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ContrastTest, ::testing::ValuesIn(SCHEMES),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace sorafuda
