#pragma once

#include <QString>

// What the status line under the button says through a draw and its cooldown,
// and how long that cooldown is; the draw cycle writes it, and the tests that
// watch a draw read it from here.
namespace sorafuda {

// Length of the cooldown after a shown fortune, in seconds.
inline constexpr int WAIT_LIMIT = 10;

inline const QString FETCHING_TEXT = QStringLiteral("取得中…OTP確認中");
inline const QString FAILED_TEXT = QStringLiteral("取得に失敗しました");

// A step of the cooldown, `seconds` before the button comes back.
inline QString cooldown_text(int seconds) {
    return QStringLiteral("あと %1 秒待ってね").arg(seconds);
}

}  // namespace sorafuda
