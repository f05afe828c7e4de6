#pragma once

#include "server/throwaway_ca/temporary_directory.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The proxy settings of a desktop as GNOME and Plasma write them, and a PAC
// file server, for the tests that draw through them. Each gives the
// environment of a session that names itself as that desktop's do, for a
// process started with it: libproxy 0.4 chooses GNOME's module by
// DESKTOP_SESSION and KDE's by KDE_FULL_SESSION, libproxy 0.5 both by
// XDG_CURRENT_DESKTOP.
namespace sorafuda::testing {

// Whatever the test runner's environment says about proxies and desktops, to
// be removed from a process's environment; each case names its own.
inline const std::vector<std::string> ROUTING_VARIABLES{
    "http_proxy",       "HTTP_PROXY",
    "https_proxy",      "HTTPS_PROXY",
    "all_proxy",        "ALL_PROXY",
    "no_proxy",         "NO_PROXY",
    "DESKTOP_SESSION",  "GNOME_DESKTOP_SESSION_ID",
    "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP",
    "GSETTINGS_BACKEND"};

// GNOME's settings as GSettings' keyfile backend reads them. GNOME's default
// ignored hosts hold loopback, where every test service is; the settings name
// their own.
inline std::vector<std::string> gnome_session(const std::filesystem::path& config_home,
                                              const std::string& proxy_settings) {
    std::filesystem::create_directories(config_home / "glib-2.0" / "settings");
    std::ofstream(config_home / "glib-2.0" / "settings" / "keyfile") << proxy_settings;
    return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config_home.string(),
            "XDG_CURRENT_DESKTOP=GNOME", "DESKTOP_SESSION=gnome"};
}

// GNOME set to take the proxy from the PAC file at `url`.
inline std::vector<std::string> gnome_pac_session(const std::filesystem::path& config_home,
                                                  const std::string& url) {
    return gnome_session(config_home, "[system/proxy]\nmode='auto'\nautoconfig-url='" + url +
                                          "'\nignore-hosts=@as []\n");
}

// Plasma's settings, its kioslaverc's [Proxy Settings] group, in a Plasma
// session.
inline std::vector<std::string> plasma_session(const std::filesystem::path& config_home,
                                               const std::string& proxy_settings) {
    std::filesystem::create_directories(config_home);
    std::ofstream(config_home / "kioslaverc") << "[Proxy Settings]\n" << proxy_settings;
    return {"XDG_CONFIG_HOME=" + config_home.string(), "XDG_CURRENT_DESKTOP=KDE",
            "KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5", "DESKTOP_SESSION=plasma"};
}

// A PAC file that sends every address through the proxy at `port` on loopback.
inline std::string pac_through(int port) {
    return "function FindProxyForURL(url, host) {\n    return \"PROXY 127.0.0.1:" +
           std::to_string(port) + "\";\n}\n";
}

// A plain HTTP server on loopback that hands out one PAC file, as an office's
// does, or takes every request and never answers it, as a wedged one does, or
// never answers the first and hands the file out from then on.
class PacServer {
  public:
    enum class Answer { pac, never, not_the_first };

    PacServer(Answer answer, std::string pac = {}) : answer_(answer), pac_(std::move(pac)) {
        server_.Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& response) {
            const int request = ++requests_;
            if (answer_ == Answer::never || (answer_ == Answer::not_the_first && request == 1)) {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return stopping_; });
                return;
            }
            response.set_content(pac_, "application/x-ns-proxy-autoconfig");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound is listening: a client may connect before the thread accepts.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PacServer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    PacServer(const PacServer&) = delete;
    PacServer& operator=(const PacServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }
    // How many times the PAC file was asked for.
    int requests() const { return requests_; }

  private:
    Answer answer_;
    std::string pac_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
};

}  // namespace sorafuda::testing
