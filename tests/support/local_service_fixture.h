#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorafuda::testing {

// Every grade the local service hands out.
inline const QRegularExpression LOCAL_SERVICE_GRADE(QStringLiteral("^[大中小末半]?[吉凶]$"));

// The fortune service this project ships (SORAFUDA_FORTUNE_SERVER), run as its
// own process on a free loopback port with a throwaway CA, and the window's
// settings pointed at it.
class LocalServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    QTemporaryDir tls_dir;
    QProcess service;
};

}  // namespace sorafuda::testing
