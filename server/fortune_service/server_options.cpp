#include "server/fortune_service/server_options.h"

#include <charconv>
#include <optional>

namespace sorafuda::server {
namespace {

std::optional<long long> parse_integer(std::string_view text, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// The deadline flags: each takes milliseconds, from 1 to MAX_TIMEOUT.
struct DeadlineFlag {
    std::string_view flag;
    std::chrono::milliseconds ConnectionLimits::*field;
    std::string_view help;
};
constexpr DeadlineFlag DEADLINE_FLAGS[] = {
    {"--handshake-timeout-ms", &ConnectionLimits::handshake_timeout,
     "from accepting to the end of the TLS handshake"},
    {"--header-timeout-ms", &ConnectionLimits::header_timeout,
     "from being ready for a request to the end of its header"},
    {"--request-timeout-ms", &ConnectionLimits::request_timeout,
     "from being ready for a request to the end of its body;\n"
     "                   as long again for writing its reply"},
    {"--keep-alive-ms", &ConnectionLimits::keep_alive_timeout,
     "how long a kept-alive connection may wait for its next request"},
};

const DeadlineFlag* deadline_flag(std::string_view flag) {
    for (const DeadlineFlag& d : DEADLINE_FLAGS) {
        if (d.flag == flag) {
            return &d;
        }
    }
    return nullptr;
}

std::string deadline_help() {
    const ConnectionLimits defaults;
    std::string text;
    for (const DeadlineFlag& d : DEADLINE_FLAGS) {
        text += "  " + std::string(d.flag) + " N\n                   " + std::string(d.help) +
                " (default " + std::to_string((defaults.*(d.field)).count()) + ")\n";
    }
    return text;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view flag = args[i];
        std::optional<std::string_view> inline_value;
        if (const auto equals = flag.find('='); flag.starts_with("--") && equals != flag.npos) {
            inline_value = flag.substr(equals + 1);
            flag = flag.substr(0, equals);
        }

        if (flag == "--help" || flag == "-h") {
            return HelpRequested{};
        }
        if (flag != "--host" && flag != "--port" && flag != "--cert" && flag != "--key" &&
            flag != "--tls-dir" && flag != "--delay-ms" && flag != "--max-connections" &&
            flag != "--threads" && deadline_flag(flag) == nullptr) {
            return UsageError{"unknown option '" + std::string(args[i]) + "'"};
        }

        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return UsageError{std::string(flag) + " needs a value"};
        }
        if (value.empty()) {
            return UsageError{std::string(flag) + " needs a non-empty value"};
        }

        if (flag == "--host") {
            options.host = value;
        } else if (flag == "--port") {
            const auto port = parse_integer(value, 0, 65535);
            if (!port) {
                return UsageError{"--port must be a number from 0 to 65535"};
            }
            options.port = static_cast<int>(*port);
        } else if (flag == "--cert") {
            options.cert = value;
        } else if (flag == "--key") {
            options.key = value;
        } else if (flag == "--tls-dir") {
            options.tls_dir = value;
        } else if (const DeadlineFlag* deadline = deadline_flag(flag)) {
            const auto ms = parse_integer(value, 1, MAX_TIMEOUT.count());
            if (!ms) {
                return UsageError{std::string(flag) + " must be a number from 1 to " +
                                  std::to_string(MAX_TIMEOUT.count())};
            }
            options.limits.*(deadline->field) = std::chrono::milliseconds{*ms};
        } else if (flag == "--threads") {
            const auto threads = parse_integer(value, 1, MAX_SERVICE_THREADS);
            if (!threads) {
                return UsageError{"--threads must be a number from 1 to " +
                                  std::to_string(MAX_SERVICE_THREADS)};
            }
            options.threads = static_cast<unsigned>(*threads);
        } else if (flag == "--max-connections") {
            const auto cap = parse_integer(value, 1, static_cast<long long>(MAX_MAX_CONNECTIONS));
            if (!cap) {
                return UsageError{"--max-connections must be a number from 1 to " +
                                  std::to_string(MAX_MAX_CONNECTIONS)};
            }
            options.limits.max_connections = static_cast<std::size_t>(*cap);
        } else {
            const auto delay = parse_integer(value, 0, MAX_REPLY_DELAY.count());
            if (!delay) {
                return UsageError{"--delay-ms must be a number from 0 to " +
                                  std::to_string(MAX_REPLY_DELAY.count())};
            }
            options.reply_delay = std::chrono::milliseconds{*delay};
        }
    }

    if (options.cert.has_value() != options.key.has_value()) {
        return UsageError{"--cert and --key go together"};
    }
    if (options.cert && options.tls_dir) {
        return UsageError{"--tls-dir is for the throwaway certificate; drop it with --cert"};
    }
    if (options.limits.request_timeout < options.limits.header_timeout) {
        return UsageError{"--request-timeout-ms must be at least --header-timeout-ms"};
    }
    return options;
}

std::string usage_text() {
    return "Usage: sorafuda-fortune-server [options]\n"
           "\n"
           "Serves omikuji fortunes and one-time passwords over HTTPS.\n"
           "\n"
           "Options:\n"
           "  --host ADDR      address to listen on (default " +
           std::string(DEFAULT_HOST) +
           ")\n"
           "  --port N         port to listen on, 0 for any free port (default " +
           std::to_string(DEFAULT_PORT) +
           ")\n"
           "  --cert FILE      PEM server certificate to present (needs --key)\n"
           "  --key FILE       PEM private key of --cert\n"
           "  --tls-dir DIR    without --cert: where to write a throwaway CA (ca.pem) and\n"
           "                   server certificate for localhost, 127.0.0.1 and ::1\n"
           "                   (default: a fresh directory under $TMPDIR, removed on exit)\n"
           "  --delay-ms N     wait N ms before answering each API request (default 0,\n"
           "                   at most " +
           std::to_string(MAX_REPLY_DELAY.count()) +
           ")\n"
           "\n"
           "Every stage of a connection has a deadline of its own, for the whole stage, not\n"
           "between two reads; a connection past one is closed. In milliseconds, at most " +
           std::to_string(MAX_TIMEOUT.count()) + ":\n" + deadline_help() +
           "  --max-connections N  connections held at once; past it each new one closes\n"
           "                   the oldest held (default " +
           std::to_string(MAX_CONNECTIONS) +
           ")\n"
           "\n"
           "  --threads N      threads serving connections (default " +
           std::to_string(SERVICE_THREADS) +
           ")\n"
           "  --help           show this text and exit\n"
           "\n"
           "Once listening it prints one line to standard output:\n"
           "  listening https://HOST:PORT ca=PATH\n"
           "where PATH is the CA certificate to trust (empty with --cert).\n"
           "SIGINT or SIGTERM stops it.\n";
}

}  // namespace sorafuda::server
