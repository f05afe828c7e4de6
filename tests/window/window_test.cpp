#include "src/window/sorafuda_app.h"
#include "src/window/status_texts.h"
#include "tests/support/clock.h"
#include "tests/support/painted_texts.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

const QColor SKY_BLUE("#87cefa");

// The cooldown as painted: each step's frame comes a moment after its text is
// set, the last's as much after as the second's, give or take this.
constexpr std::chrono::milliseconds FRAME_JITTER{100};
// How much later than its length a cooldown may end: the sum of the ten
// steps' waits for their turn on a busy machine under a sanitizer. A
// cooldown of one step more ends a whole second later.
constexpr std::chrono::milliseconds LONGEST_LATE{500};

class WindowTest : public WindowFixture {
  protected:
    QString status() const { return window.label("wait_label")->text(); }

    void show_earlier_draw() {
        window.app().render(
            Json::parse(R"({"result": "吉", "message": "まずまず", "timestamp": "昨日"})"));
    }

    void expect_earlier_draw_kept() const {
        EXPECT_EQ(window.label("result_kanji")->text(), "吉");
        EXPECT_EQ(window.label("result_comment")->text(), "まずまず");
        EXPECT_EQ(window.label("result_time")->text(), "更新時間: 昨日");
    }

    // One widget of the window as it starts: the field of the app that holds it and its
    // object name, the widget it stands in, its text and font, and the margin above and below
    // it, which adds up with its neighbours'.
    struct Placed {
        QWidget* field;
        const char* name;
        QWidget* parent;
        QString text;
        int points;  // 0 for the frame, which has no text of its own
        bool bold;
        int margin;
    };

    // The window's shape, a row a widget, each column from the top.
    std::vector<Placed> shape() const {
        const SorafudaApp& app = window.app();
        return {
            {app.title, "title", app.root, "御神籤(おみくじ)", 24, true, 20},
            {app.user_label, "user_label", app.root, "USER_ID: omikuji_user_otp_042", 10, false, 5},
            {app.draw_btn, "draw_btn", app.root, "おみくじを引く", 14, true, 10},
            {app.wait_label, "wait_label", app.root, "", 10, false, 5},
            {app.result_frame, "result_frame", app.root, "", 0, false, 20},
            {app.result_kanji, "result_kanji", app.result_frame, "", 48, true, 0},
            {app.result_comment, "result_comment", app.result_frame, "", 12, true, 10},
            {app.result_time, "result_time", app.result_frame, "", 9, false, 5},
        };
    }
};

TEST_F(WindowTest, StartsWithEveryWidgetInPlace) {
    EXPECT_EQ(window.root()->windowTitle(), "御神籤(おみくじ)");
    EXPECT_EQ(window.root()->size(), QSize(400, 500));

    for (const Placed& w : shape()) {
        SCOPED_TRACE(w.name);
        EXPECT_NE(w.field, nullptr);
        if (w.field == nullptr) {
            continue;
        }
        // Each field the window's shape names carries that name as its object name.
        EXPECT_EQ(window.root()->findChild<QWidget*>(w.name), w.field);
        EXPECT_EQ(w.field->parentWidget(), w.parent);
        if (w.points > 0) {
            EXPECT_EQ(w.field->font().family(), "Noto Sans JP");
            EXPECT_EQ(w.field->font().pointSize(), w.points);
            EXPECT_EQ(w.field->font().bold(), w.bold);
        }
        if (auto* label = qobject_cast<QLabel*>(w.field)) {
            EXPECT_EQ(label->text(), w.text);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_GE(label->height(), QFontMetrics(label->font()).height());
            EXPECT_EQ(label->palette().color(QPalette::Window), SKY_BLUE);
        }
    }
    EXPECT_EQ(window.find<QFrame>("result_frame")->parentWidget(), window.root());
    EXPECT_TRUE(window.button("draw_btn")->isEnabled());
    EXPECT_TRUE(window.button("draw_btn")->hasFocus());
    EXPECT_TRUE(window.label("result_comment")->wordWrap());
    EXPECT_EQ(window.label("result_comment")->maximumWidth(), 350);

    const QImage shot = window.root()->grab().toImage();
    for (const QPoint corner : {QPoint(2, 2), QPoint(397, 2), QPoint(2, 497), QPoint(397, 497)}) {
        EXPECT_EQ(shot.pixelColor(corner), SKY_BLUE);
    }
}

// The fonts Qt draws `text` from in `font`, one for each run of glyphs it lays
// out, as a label or a button paints it.
std::vector<QRawFont> fonts_drawing(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<QRawFont> fonts;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        fonts.push_back(run.rawFont());
    }
    return fonts;
}

// Where the family the window asks for is not installed, Debian's name for the
// same design stands in for all of a text: without it the kana and kanji came
// from Noto Sans CJK JP and the Latin letters and digits from DejaVu Sans.
TEST_F(WindowTest, DrawsEveryTextLatinAndDigitsIncludedInOneTypeface) {
    const QStringList installed = QFontDatabase::families();
    const QString typeface = installed.contains(QStringLiteral("Noto Sans JP"))
                                 ? QStringLiteral("Noto Sans JP")
                                 : QStringLiteral("Noto Sans CJK JP");
    ASSERT_TRUE(installed.contains(typeface)) << "the tests need fonts-noto-cjk";

    window.app().render(Json::parse(
        R"({"result": "大吉", "message": "願い事叶う", "timestamp_unix": 1700000000000})"));
    const SorafudaApp& app = window.app();
    const struct {
        QWidget* widget;
        QString text;
    } shown[] = {
        {app.title, app.title->text()},
        {app.user_label, app.user_label->text()},
        {app.draw_btn, app.draw_btn->text()},
        {app.wait_label, FETCHING_TEXT},
        {app.wait_label, cooldown_text(WAIT_LIMIT)},
        {app.result_kanji, app.result_kanji->text()},
        {app.result_comment, app.result_comment->text()},
        {app.result_time, app.result_time->text()},
    };
    for (const auto& [widget, text] : shown) {
        SCOPED_TRACE(widget->objectName().toStdString() + ": " + text.toStdString());
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(widget->font().family(), "Noto Sans JP");
        EXPECT_EQ(QFontInfo(widget->font()).family(), typeface);
        // The face itself, at the widget's weight: a font file's header holds
        // its checksum and dates, which no other face shares.
        QFont own = widget->font();
        own.setFamily(typeface);
        const QByteArray own_header = QRawFont::fromFont(own).fontTable("head");
        ASSERT_FALSE(own_header.isEmpty());
        const std::vector<QRawFont> fonts = fonts_drawing(text, widget->font());
        EXPECT_FALSE(fonts.empty());
        for (const QRawFont& font : fonts) {
            EXPECT_EQ(font.familyName().toLower(), typeface.toLower());
            EXPECT_TRUE(font.fontTable("head") == own_header)
                << "drawn from " << font.familyName().toStdString() << " "
                << font.styleName().toStdString();
        }
    }
    // The lines whose Latin letters and digits came from another face.
    EXPECT_TRUE(app.user_label->text().contains(QStringLiteral("USER_ID: omikuji_user_otp_")));
    EXPECT_TRUE(app.result_time->text().contains(QStringLiteral("2023-11-")));
}

TEST_F(WindowTest, StacksWidgetsCentredWithAddedMargins) {
    const auto top = [&](QWidget* w) { return w->mapTo(window.root(), QPoint(0, 0)).y(); };
    const auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
    const std::vector<Placed> widgets = shape();
    EXPECT_EQ(top(window.label("title")), 20);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Placed& w = widgets[i];
        SCOPED_TRACE(w.name);
        const int centre = w.field->mapTo(window.root(), QPoint(w.field->width() / 2, 0)).x();
        EXPECT_NEAR(centre, 200, 1);
        // The one above it in its column, if any.
        const Placed* above = nullptr;
        for (std::size_t j = i; j-- > 0;) {
            if (widgets[j].parent == w.parent) {
                above = &widgets[j];
                break;
            }
        }
        if (above == nullptr) {
            EXPECT_EQ(w.field->y(), w.margin) << "from the top of its column";
        } else {
            EXPECT_EQ(top(w.field) - bottom(above->field), above->margin + w.margin)
                << "below " << above->name;
        }
    }
}

TEST_F(WindowTest, CommentWrapsOnlyPastItsWrapWidth) {
    const QFontMetrics metrics(window.label("result_comment")->font());
    const QString fits = QStringLiteral("積み重ねた努力が少しずつ形になります。");
    ASSERT_LT(metrics.horizontalAdvance(fits), 350);
    window.app().render(Json::parse(R"({"message": ")" + fits.toStdString() + R"("})"));
    QApplication::processEvents();
    // One line, though the CJK fallback font may make it a little taller than
    // the requested font's own line.
    EXPECT_LT(window.label("result_comment")->height(), 2 * metrics.height());
}

TEST_F(WindowTest, LongCommentWrapsAndTheWindowKeepsItsSize) {
    window.app().render(Json::parse(R"({"result": "大吉", "message": ")" + std::string(60, 'x') +
                                    std::string(" ") +
                                    [] {
                                        std::string many;
                                        for (int i = 0; i < 200; ++i) many += "願い事叶う";
                                        return many;
                                    }() +
                                    R"("})"));
    QApplication::processEvents();
    EXPECT_LE(window.label("result_comment")->width(), 350);
    EXPECT_GT(window.label("result_comment")->height(),
              3 * QFontMetrics(window.label("result_comment")->font()).height());
    EXPECT_EQ(window.root()->size(), QSize(400, 500));
}

TEST_F(WindowTest, SuccessfulDrawShowsTheFortuneThenCountsDown) {
    server.handle(scripted_service_giving(
        R"({"result": "大吉", "message": "願い事叶う", "timestamp_unix": 1000})"));

    const PaintedTexts painted(window.label("wait_label"), window.button("draw_btn"));

    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    EXPECT_FALSE(window.button("draw_btn")->isEnabled());
    EXPECT_EQ(status(), FETCHING_TEXT);
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);  // disabled: no second draw

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.label("result_kanji")->text() == "大吉"; },
                                DRAW_TIMEOUT_MS));
    EXPECT_EQ(window.label("result_comment")->text(), "願い事叶う");
    EXPECT_TRUE(window.label("result_time")->text().startsWith("更新時間: 19"));
    EXPECT_EQ(status(), cooldown_text(10));
    EXPECT_FALSE(window.button("draw_btn")->isEnabled());

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.button("draw_btn")->isEnabled(); }, DRAW_TIMEOUT_MS));
    EXPECT_EQ(status(), "");
    // A last frame for the cleared line, painted after the button came back.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !painted.shown().empty() && painted.shown().back().text.isEmpty(); },
        DRAW_TIMEOUT_MS));

    // From the first step of the cooldown on: each step once, in order, the
    // button held back through all of them, then the line cleared with the
    // button given back.
    std::vector<PaintedTexts::Shown> cooldown = painted.shown();
    const auto first = std::find_if(cooldown.begin(), cooldown.end(), [](const auto& s) {
        return s.text == cooldown_text(WAIT_LIMIT);
    });
    ASSERT_NE(first, cooldown.end()) << "the cooldown's first step was never painted";
    cooldown.erase(cooldown.begin(), first);
    std::vector<std::string> texts;
    for (const auto& s : cooldown) {
        texts.push_back(s.text.toStdString());
    }
    std::vector<std::string> steps;
    for (int left = WAIT_LIMIT; left >= 1; --left) {
        steps.push_back(cooldown_text(left).toStdString());
    }
    steps.emplace_back();
    EXPECT_EQ(texts, steps);
    ASSERT_GE(cooldown.size(), 2u);
    for (const auto& s : cooldown) {
        SCOPED_TRACE(s.text.toStdString());
        EXPECT_EQ(s.button_enabled, s.text.isEmpty());
    }
    // Each step is scheduled from the one before, so a busy machine only
    // ever makes the cooldown longer, by the wait for each step's turn. The
    // first step's frame is the fortune's too, laid out anew, and may come
    // late; from the second on a frame holds a line of text alone, and comes
    // as its step does.
    const auto cooled = cooldown.back().at - cooldown.front().at;
    const auto after_the_first = cooldown.back().at - cooldown[1].at;
    EXPECT_GE(after_the_first, (WAIT_LIMIT - 1) * 1000ms - FRAME_JITTER)
        << seconds(after_the_first) << " s";
    EXPECT_LE(cooled, WAIT_LIMIT * 1000ms + LONGEST_LATE) << seconds(cooled) << " s";
    const auto in_ms = [](Clock::duration d) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    RecordProperty("cooldown_ms", in_ms(cooled));
    RecordProperty("after_the_first_step_ms", in_ms(after_the_first));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(maps_file("self", SORAFUDA_CLIENT_LIBRARY_FILE));
    EXPECT_TRUE(maps_file("self", "libcurl"));
    // libproxy and the modules it loads run in a process of their own.
    EXPECT_FALSE(maps_file("self", "libproxy"));
}

TEST_F(WindowTest, FailedDrawGivesTheButtonBackAtOnceAndKeepsTheEarlierResult) {
    const struct {
        const char* name;
        Handler handler;
    } cases[] = {
        {"OTP exchange fails", reply_with(500, "{}")},
        {"fortune is an empty object", scripted_service_giving("{}")},
        {"fortune is false", scripted_service_giving("false")},
        {"fortune is not JSON", scripted_service_giving("<html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show_earlier_draw();
        server.handle(c.handler);
        QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
        EXPECT_EQ(status(), FETCHING_TEXT);
        const bool back = QTest::qWaitFor([&] { return window.button("draw_btn")->isEnabled(); },
                                          DRAW_TIMEOUT_MS);
        EXPECT_TRUE(back) << "the button came back";
        if (!back) {
            // The next row would start while this draw is still in flight.
            break;
        }
        EXPECT_EQ(status(), FAILED_TEXT);
        expect_earlier_draw_kept();
    }
}

TEST_F(WindowTest, ReplyThatCannotBeShownStillCoolsDown) {
    show_earlier_draw();
    server.handle(scripted_service_giving(R"(["大吉"])"));
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == cooldown_text(10); }, DRAW_TIMEOUT_MS));
    EXPECT_FALSE(window.button("draw_btn")->isEnabled());
    expect_earlier_draw_kept();
}

TEST_F(WindowTest, RenderLeavesLabelsItCannotFill) {
    show_earlier_draw();
    window.label("wait_label")->setText("status");
    for (const char* unshowable : {R"(["大吉"])", R"("大吉")", "1"}) {
        ::testing::internal::CaptureStderr();
        window.app().render(Json::parse(unshowable));
        EXPECT_NE(::testing::internal::GetCapturedStderr(), "") << unshowable;
        expect_earlier_draw_kept();
        EXPECT_EQ(status(), "status");
    }

    window.app().render(Json::parse(R"({"result": null, "comment": null})"));
    expect_earlier_draw_kept();
    EXPECT_EQ(status(), "");

    window.app().render(Json::parse(R"({"message": ""})"));
    EXPECT_EQ(window.label("result_kanji")->text(), "");
    EXPECT_EQ(window.label("result_comment")->text(), "");
    EXPECT_EQ(window.label("result_time")->text(), "更新時間: 昨日");
}

TEST_F(WindowTest, CooldownOfNoTimeEndsAtOnce) {
    for (int seconds : {0, -3}) {
        window.button("draw_btn")->setEnabled(false);
        window.label("wait_label")->setText("x");
        window.app().start_timer(seconds);
        EXPECT_TRUE(window.button("draw_btn")->isEnabled());
        EXPECT_EQ(status(), "");
    }
}

TEST_F(WindowTest, ClosingDuringADrawWaitsForItAndDropsWhatItPosts) {
    // The stall's start is written before the flag is raised and read after it is seen.
    std::atomic<bool> stalling{false};
    std::chrono::steady_clock::time_point stall_began;
    server.handle(scripted_service_giving(R"({"result": "大吉"})", [&] {
        stall_began = std::chrono::steady_clock::now();
        stalling = true;
        server.stall(1500ms);
    }));
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    // The worker is waiting on the verify request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalling.load(); }, DRAW_TIMEOUT_MS));
    window.root()->close();
    EXPECT_FALSE(window.root()->isVisible());

    window.drop_app();
    EXPECT_GE(std::chrono::steady_clock::now() - stall_began, 1000ms)
        << "the worker was not joined";

    // What the worker posted, its failure once the close stopped the draw,
    // went to a window that is gone: running the event loop now must neither
    // show anything nor touch freed memory.
    QLabel* kanji = window.root()->findChild<QLabel*>("result_kanji");
    QTest::qWait(100);
    EXPECT_EQ(kanji->text(), "");
    // The verify request had reached the service and was let finish; the
    // fortune request, which would have begun after the close, was not sent.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace sorafuda::testing
