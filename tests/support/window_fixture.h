#pragma once

#include "src/window/sorafuda_app.h"
#include "tests/support/test_https_server.h"
#include "tests/support/widget_by_name.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace sorafuda::testing {

// The program's window, built on a top-level widget as main builds it. Tests
// reach its widgets by object name, as assistive tools and a user's scripts
// do, and drive them with QTest.
class TestWindow {
  public:
    TestWindow() = default;
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow() { close(); }

    // Builds the window and shows it; true once the window system has exposed
    // it within `timeout_ms`.
    bool open(int timeout_ms = 5000);
    // Closes early, as the end of the event loop does: the app first, which
    // waits for a draw in flight while the widgets it holds still exist.
    void close();
    // The app alone, as main's end does before the widgets go: a draw in
    // flight is waited for and what it posts is dropped.
    void drop_app() { app_.reset(); }

    QWidget* root() const { return root_.get(); }
    SorafudaApp& app() const { return *app_; }

    // The widget of that object name and kind; a test whose widget is missing
    // fails, rather than crash.
    template <typename Widget>
    Widget* find(const char* name) const {
        if (!root_) {
            throw std::runtime_error(std::string("no window is open to find ") + name);
        }
        return widget_by_name<Widget>(*root_, name);
    }
    QLabel* label(const char* name) const { return find<QLabel>(name); }
    // Every label of the window, so that a check of them all takes in a new one.
    QList<QLabel*> labels() const { return root_->findChildren<QLabel*>(); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }

  private:
    std::unique_ptr<QWidget> root_;
    std::unique_ptr<SorafudaApp> app_;
};

// The window, shown, with its client pointed at a loopback TestHttpsServer that each test
// scripts.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Declared first so that it goes last: the window waits for a draw that
    // may still be talking to it.
    TestHttpsServer server;
    TestWindow window;
};

}  // namespace sorafuda::testing
