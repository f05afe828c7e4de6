#include "support/local_service_fixture.h"

#include "service/settings.h"
#include "service/user_id.h"

#include <QRegularExpression>
#include <QString>

namespace sorafuda::testing {

void LocalServiceFixture::SetUp() {
    ASSERT_TRUE(tls_dir.isValid());
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(SORAFUDA_FORTUNE_SERVER, {"--port", "0", "--tls-dir", tls_dir.path()});
    ASSERT_TRUE(service.waitForStarted(5000)) << service.errorString().toStdString();

    while (!service.canReadLine()) {
        ASSERT_TRUE(service.waitForReadyRead(10000)) << "the service never said it listens";
    }
    const QString line = QString::fromUtf8(service.readLine()).trimmed();
    const auto ready =
        QRegularExpression(QStringLiteral("^listening (https://\\S+) ca=(\\S+)$")).match(line);
    ASSERT_TRUE(ready.hasMatch()) << line.toStdString();
    API_BASE = ready.captured(1).toStdString();
    CA_BUNDLE = ready.captured(2).toStdString();
    choose_user_id();
}

void LocalServiceFixture::TearDown() {
    if (service.state() != QProcess::NotRunning) {
        service.kill();
        service.waitForFinished(5000);
    }
}

}  // namespace sorafuda::testing
