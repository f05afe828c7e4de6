#pragma once

#include "src/window/sorafuda_app.h"
#include "tests/support/test_https_server.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace sorafuda::testing {

// The window, shown, with its client pointed at a local server that each test
// scripts. Tests may reset `app` early to see how closing behaves.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TestHttpsServer server;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<SorafudaApp> app;
};

}  // namespace sorafuda::testing
