#pragma once

#include "tests/support/local_service_child.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace sorafuda::testing {

// Every grade the local service hands out.
inline const QRegularExpression LOCAL_SERVICE_GRADE(QStringLiteral("^[大中小末半]?[吉凶]$"));

// The client's settings pointed at the fortune service this project ships
// (SORAFUDA_FORTUNE_SERVER), run as a LocalServiceChild on a free loopback port
// with a throwaway CA. It is started with posix_spawn, not QProcess:
// ThreadSanitizer stops a process that starts a thread after QProcess's
// vfork-like clone from a process with threads, as on the Wayland platform.
class ClientOnLocalServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::optional<LocalServiceChild> local_service;
};

}  // namespace sorafuda::testing
