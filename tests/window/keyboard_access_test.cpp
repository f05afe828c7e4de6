#include "src/window/status_texts.h"
#include "tests/support/clock.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/window_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

const QString FIRST_COOLDOWN_STEP = cooldown_text(10);

class AccessTest : public WindowFixture {
  protected:
    void SetUp() override {
        serve(0ms);
        WindowFixture::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    }

    void reopen_window() {
        window.close();
        ASSERT_TRUE(window.open());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    }

    // A service whose verification takes `verify_delay`, so that a draw stays
    // in flight long enough to press keys during it.
    void serve(std::chrono::milliseconds verify_delay) {
        server.handle(
            scripted_service_giving(R"({"result": "中吉", "message": "待ち人来る"})",
                                    [this, verify_delay] { server.stall(verify_delay); }));
    }

    // Typed at the window, as a user does: it reaches whichever widget has the
    // focus, or none.
    void type(Qt::Key key) { QTest::keyClick(window.root()->windowHandle(), key); }

    // Until the fortune is shown and its cooldown has begun.
    bool wait_for_fortune() {
        return QTest::qWaitFor(
            [&] {
                return window.label("result_kanji")->text() == "中吉" &&
                       window.label("wait_label")->text() == FIRST_COOLDOWN_STEP;
            },
            DRAW_TIMEOUT_MS);
    }
};

TEST_F(AccessTest, ButtonHoldsTheFocusOnceTheWindowIsShown) {
    EXPECT_EQ(QApplication::focusWidget(), window.button("draw_btn"));
    EXPECT_EQ(window.root()->focusWidget(), window.button("draw_btn"));
    EXPECT_TRUE(window.button("draw_btn")->hasFocus());
}

TEST_F(AccessTest, SpaceReturnAndEnterDrawButOtherKeysDoNot) {
    const struct {
        Qt::Key key;
        bool draws;
    } cases[] = {
        {Qt::Key_Space, true}, {Qt::Key_Return, true},  {Qt::Key_Enter, true},
        {Qt::Key_A, false},    {Qt::Key_Escape, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        reopen_window();
        const size_t seen = server.requests().size();
        type(c.key);
        if (c.draws) {
            EXPECT_FALSE(window.button("draw_btn")->isEnabled());
            EXPECT_EQ(window.label("wait_label")->text(), FETCHING_TEXT);
            const bool shown = wait_for_fortune();
            EXPECT_TRUE(shown);
            if (shown) {
                EXPECT_EQ(server.requests().size(), seen + 3);
            }
        } else {
            QTest::qWait(100);
            EXPECT_TRUE(window.button("draw_btn")->isEnabled());
            EXPECT_EQ(window.label("wait_label")->text(), "");
            EXPECT_EQ(server.requests().size(), seen);
        }
    }
}

TEST_F(AccessTest, KeysDoNothingWhileTheButtonRestsAndDrawAgainAfterwards) {
    serve(500ms);
    type(Qt::Key_Return);
    ASSERT_FALSE(window.button("draw_btn")->isEnabled());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        type(key);
        QTest::keyClick(window.button("draw_btn"), key);
    }
    ASSERT_TRUE(wait_for_fortune());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.label("wait_label")->text() == cooldown_text(9); }, 1500));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        type(key);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.button("draw_btn")->isEnabled(); }, 12000));
    EXPECT_EQ(server.requests().size(), 3u);

    // The focus left the button while it was disabled; it must be back, or the
    // keyboard could not start the next draw.
    EXPECT_TRUE(window.button("draw_btn")->hasFocus());
    type(Qt::Key_Space);
    EXPECT_EQ(window.label("wait_label")->text(), FETCHING_TEXT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 6; }, DRAW_TIMEOUT_MS));
}

// What a screen reader reads: a label's name must follow its text, as it does
// unless someone pins a fixed name on it, and its description says what the
// text is.
QString read(QWidget* widget, QAccessible::Text what) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(what) : QStringLiteral("<no accessible interface>");
}

TEST_F(AccessTest, ScreenReadersReadTheButtonTheStatusAndTheFortune) {
    // A window, which AT-SPI gives as a frame, named by its title, and the
    // parent of what is in it; Qt makes a top-level plain widget a client
    // area (a filler).
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window.root());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->role(), QAccessible::Window);
    EXPECT_EQ(top->text(QAccessible::Name), "御神籤(おみくじ)");
    EXPECT_GT(top->childCount(), 0);

    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(window.button("draw_btn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "おみくじを引く");
    EXPECT_TRUE(button->state().focused);
    EXPECT_EQ(button->parent(), top);

    type(Qt::Key_Return);
    EXPECT_TRUE(button->state().disabled);
    EXPECT_EQ(read(window.label("wait_label"), QAccessible::Name), FETCHING_TEXT);
    ASSERT_TRUE(wait_for_fortune());

    const struct {
        QLabel* label;
        QString name;
        QString description;
    } labels[] = {
        {window.label("wait_label"), FIRST_COOLDOWN_STEP, "状態"},
        {window.label("result_kanji"), "中吉", "おみくじの結果"},
        {window.label("result_comment"), "待ち人来る", "コメント"},
    };
    for (const auto& l : labels) {
        const std::string field = l.label->objectName().toStdString();
        EXPECT_EQ(read(l.label, QAccessible::Name), l.name) << field;
        EXPECT_EQ(read(l.label, QAccessible::Description), l.description) << field;
    }
}

}  // namespace
}  // namespace sorafuda::testing
