/*
 * Turns the arguments into a ServerOptions, a request for help or a usage error, and builds the
 * help text. Arguments are read from left to right, and the first error or --help ends the
 * reading, so whichever comes first wins. A repeated option keeps its last value. Rules that
 * involve two options are checked after the loop, so the order in which they were given does not
 * matter.
 */
#include "server_options.h"

#include <charconv>
#include <optional>

namespace sorafuda::server {
namespace {

// The whole text must be one decimal number within low and high, both included. from_chars() stops
// at the first character that does not fit, so "80x" is caught by the comparison with the end; it
// also refuses a leading space or '+', and reports overflow as an error.
std::optional<long long> parse_integer(std::string_view text, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view flag = args[i];
        std::optional<std::string_view> inline_value;
        // Splits at the first '=' only, so "--cert=a=b" has the value "a=b". Short flags are not
        // split: "-h=x" stays whole and is reported as unknown.
        if (const auto equals = flag.find('='); flag.starts_with("--") && equals != flag.npos) {
            inline_value = flag.substr(equals + 1);
            flag = flag.substr(0, equals);
        }

        if (flag == "--help" || flag == "-h") {
            return HelpRequested{};
        }
        // Tested before a value is fetched, so a mistyped last option is reported as unknown and
        // not as lacking a value. It also lets the final else below stand for --delay-ms: a new
        // option needs its own branch as well as a place in this list.
        if (flag != "--host" && flag != "--port" && flag != "--cert" && flag != "--key" &&
            flag != "--tls-dir" && flag != "--delay-ms") {
            return UsageError{"unknown option '" + std::string(args[i]) + "'"};
        }

        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // Advancing `i` keeps the loop from reading the value as an option. The value is taken
            // as it stands, even if it begins with dashes.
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
        } else {
            // The same cap that mount_routes() clamps to, but here a larger number is refused with
            // a message instead of being cut silently.
            const auto delay = parse_integer(value, 0, kMaxReplyDelay.count());
            if (!delay) {
                return UsageError{"--delay-ms must be a number from 0 to " +
                                  std::to_string(kMaxReplyDelay.count())};
            }
            options.reply_delay = std::chrono::milliseconds{*delay};
        }
    }

    if (options.cert.has_value() != options.key.has_value()) {
        return UsageError{"--cert and --key go together"};
    }
    // The check above has made sure that --cert and --key are both present or both absent, so
    // testing one is enough.
    if (options.cert && options.tls_dir) {
        return UsageError{"--tls-dir is for the throwaway certificate; drop it with --cert"};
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
           std::string(kDefaultHost) +
           ")\n"
           "  --port N         port to listen on, 0 for any free port (default " +
           std::to_string(kDefaultPort) +
           ")\n"
           "  --cert FILE      PEM server certificate to present (needs --key)\n"
           "  --key FILE       PEM private key of --cert\n"
           "  --tls-dir DIR    without --cert: where to write a throwaway CA (ca.pem) and\n"
           "                   server certificate for localhost, 127.0.0.1 and ::1\n"
           "                   (default: a fresh directory under $TMPDIR, removed on exit)\n"
           "  --delay-ms N     wait N ms before answering each API request (default 0,\n"
           "                   at most " +
           std::to_string(kMaxReplyDelay.count()) +
           ")\n"
           "  --help           show this text and exit\n"
           "\n"
           "Once listening it prints one line to standard output:\n"
           "  listening https://HOST:PORT ca=PATH\n"
           "where PATH is the CA certificate to trust (empty with --cert).\n"
           "SIGINT or SIGTERM stops it.\n";
}

}  // namespace sorafuda::server
