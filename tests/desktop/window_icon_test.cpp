#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The icon the program's window carries on X11, where nothing else ties the
// window to its launcher: window managers, switchers and title bars show it.
namespace sorafuda::testing {
namespace {

// Bounds a hang only: the virtual X server and the program, under a sanitizer
// on a busy machine.
constexpr std::chrono::seconds SESSION_TIMEOUT{120};

// The program on a virtual X server of its own, with the icons installed where
// XDG_DATA_DIRS says the system keeps them: the images its window carries in
// _NET_WM_ICON, as window_icon.py reads them.
nlohmann::json icon_of_the_window(const std::filesystem::path& data_dir,
                                  const std::filesystem::path& home) {
    // No desktop's platform theme, which could name an icon theme of its own.
    const std::vector<std::string> environment{"QT_QPA_PLATFORM=xcb",
                                               "WAYLAND_DISPLAY",
                                               "XDG_CURRENT_DESKTOP",
                                               "QT_QPA_PLATFORMTHEME",
                                               "XDG_DATA_DIRS=" + data_dir.string() + ":/usr/share",
                                               "XDG_DATA_HOME=" + (home / "data").string(),
                                               "HOME=" + home.string()};
    ChildProcess session({SORAFUDA_XVFB_RUN, "-a", "/usr/bin/python3", SORAFUDA_WINDOW_ICON_SCRIPT,
                          SORAFUDA_PROGRAM},
                         environment, false);
    const std::string out = session.read_stdout(SESSION_TIMEOUT);
    const auto status = session.wait(std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? nlohmann::json::parse(out) : nlohmann::json::array();
}

// The installed icon is found under the app id by the icon theme, and the
// window carries that picture at each size it is installed at.
TEST(WindowIcon, IsTheInstalledIconAtEachSize) {
    server::TemporaryDirectory work("sorafuda-window-icon");
    const std::filesystem::path share = work.path() / "share";
    for (const int size : {SORAFUDA_ICON_SIZES}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        std::filesystem::create_directories(share / "icons/hicolor" / dir / "apps");
        std::filesystem::copy_file(
            std::filesystem::path(SORAFUDA_ICON_DIR) / dir / SORAFUDA_APP_ID ".png",
            share / "icons/hicolor" / dir / "apps" / SORAFUDA_APP_ID ".png");
    }

    const nlohmann::json images = icon_of_the_window(share, work.path());
    ASSERT_FALSE(images.empty());
    for (const int size : {SORAFUDA_ICON_SIZES}) {
        SCOPED_TRACE(size);
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const QImage installed =
            QImage(QString::fromStdString(
                       (std::filesystem::path(SORAFUDA_ICON_DIR) / dir / SORAFUDA_APP_ID ".png")
                           .string()))
                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(installed.size(), QSize(size, size));
        const nlohmann::json* carried = nullptr;
        for (const nlohmann::json& image : images) {
            if (image["width"] == size && image["height"] == size) {
                carried = &image;
            }
        }
        ASSERT_NE(carried, nullptr) << "no " << dir << " image in _NET_WM_ICON";
        const auto& argb = (*carried)["argb"];
        ASSERT_EQ(argb.size(), static_cast<std::size_t>(size * size));
        // Qt hands the window its images unpremultiplied from premultiplied
        // pixmaps, which moves a translucent pixel's colour by one here and
        // there, and may draw a size from a larger file of the theme: Debian's
        // hicolor theme lets the 256 px directory stand for any size from 64 px.
        // Another picture differs by tens in every channel on average.
        double difference = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb own = qPremultiply(installed.pixel(x, y));
                const QRgb shown = qPremultiply(argb[y * size + x].get<std::uint32_t>());
                difference +=
                    std::abs(qAlpha(own) - qAlpha(shown)) + std::abs(qRed(own) - qRed(shown)) +
                    std::abs(qGreen(own) - qGreen(shown)) + std::abs(qBlue(own) - qBlue(shown));
            }
        }
        EXPECT_LT(difference / (4.0 * size * size), 1.0) << "per channel, of 255";
    }
}

}  // namespace
}  // namespace sorafuda::testing
