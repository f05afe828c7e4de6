#pragma once

#include "tests/support/service_process.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace sorafuda::testing {

// Every grade the local service hands out.
inline const QRegularExpression LOCAL_SERVICE_GRADE(QStringLiteral("^[大中小末半]?[吉凶]$"));

// The fortune service this project ships (SORAFUDA_FORTUNE_SERVER), run as its
// own process on a free loopback port with a throwaway CA, and the window's
// settings pointed at it. It is started with posix_spawn (ServiceProcess):
// ThreadSanitizer stops a process that starts a thread after QProcess's
// vfork-like clone from a process with threads, as on the Wayland platform.
class LocalServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::optional<ServiceProcess> service;
};

}  // namespace sorafuda::testing
