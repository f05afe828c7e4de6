/*
 * Turns command-line arguments into checked server options, and writes the help text from the same
 * table of flags. The parser splits each argument into name and value, looks the name up and lets
 * the row's setter check and store the value in a ServerOptions that starts from the defaults. The
 * first error ends parsing. Rules that involve two options are tested only after all arguments are
 * read, so flags may come in any order.
 */
#include "server/fortune_service/server_options.h"

#include "server/ready_line/ready_line.h"

#include <charconv>
#include <functional>
#include <optional>
#include <vector>

namespace sorafuda::server {
namespace {

// Where the help of each flag starts.
constexpr std::size_t HELP_COLUMN = 19;

// One flag: its name, its help and what its value does to the options. Each flag is this one
// row; the parser, the list of known flags and the help text all read the table.
struct Flag {
    // A view, also handed out by flag_names() and captured by the setters of numeric flags, so it
    // must refer to a string literal or something else that outlives the table.
    std::string_view name;
    std::string_view value_name;
    // Lines after the first are indented to HELP_COLUMN.
    std::string help;
    // Stores `value` in `options`, or says why it cannot.
    std::function<std::optional<std::string>(ServerOptions& options, std::string_view value)> set;
    // The default as the help shows it, if it shows one.
    std::optional<std::string> shown_default;
    // Opens a group of flags with a blank line and this paragraph, if it is not empty.
    std::optional<std::string> heading;
};

// Read while the flag table is built, to show default values. flags() must therefore not be called
// first from another file's static initialiser, which may run before this object exists.
const ServerOptions DEFAULTS;

std::optional<long long> parse_integer(std::string_view text, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "80x" stops early and is refused, as is "+80", since
    // from_chars takes no plus sign. Overflow comes back as an error, and both bounds are allowed
    // values.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

template <typename Value>
long long as_number(const Value& value) {
    // Durations are shown as their tick count, which for the millisecond options is the number the
    // user types; plain integers are just converted.
    if constexpr (requires { value.count(); }) {
        return value.count();
    } else {
        return static_cast<long long>(value);
    }
}

// A flag whose value is a whole number from `low` to `high`, kept where `field` says.
template <typename Field>
Flag number(std::string_view name, std::string help, long long low, long long high, Field field) {
    // `field` is called with a mutable ServerOptions to store a value and with the const DEFAULTS
    // to read one, which is why the accessors in the table take `auto&`.
    return Flag{
        .name = name,
        .value_name = "N",
        .help = std::move(help),
        .set = [name, low, high, field](ServerOptions& options,
                                        std::string_view value) -> std::optional<std::string> {
            const auto number = parse_integer(value, low, high);
            if (!number) {
                return std::string(name) + " must be a number from " + std::to_string(low) +
                       " to " + std::to_string(high);
            }
            auto& kept = field(options);
            // Converts to the member's own type, so 250 becomes 250 ms for a timeout. The cast
            // does not check for narrowing: `high` must fit the member's type.
            kept = static_cast<std::remove_reference_t<decltype(kept)>>(*number);
            return std::nullopt;
        },
        .shown_default = std::to_string(as_number(field(DEFAULTS))),
        .heading = std::nullopt};
}

// A flag whose value is kept as it is given, as text or as a path.
template <typename Field>
Flag text(std::string_view name, std::string_view value_name, std::string help, Field field,
          std::optional<std::string> shown_default = std::nullopt) {
    return Flag{.name = name,
                .value_name = value_name,
                .help = std::move(help),
                .set = [field](ServerOptions& options,
                               std::string_view value) -> std::optional<std::string> {
                    // A std::string can be assigned both to the host and to the optional paths,
                    // which become set by it. Nothing is refused here, and whether a file exists
                    // is not looked at.
                    field(options) = std::string(value);
                    return std::nullopt;
                },
                .shown_default = std::move(shown_default),
                .heading = std::nullopt};
}

Flag with_heading(Flag flag, std::string heading) {
    flag.heading = std::move(heading);
    return flag;
}

const std::vector<Flag>& flags() {
    // Built on the first call and kept until the program ends, so the pointers find_flag() returns
    // stay valid. The order of the rows is the order of the help, and a heading covers the rows
    // after it up to the next heading.
    static const std::vector<Flag> table{
        text(
            "--host", "ADDR", "address to listen on", [](auto& o) -> auto& { return o.host; },
            DEFAULTS.host),
        number(
            "--port", "port to listen on, 0 for any free port", 0, 65535,
            [](auto& o) -> auto& { return o.port; }),
        text(
            "--cert", "FILE", "PEM server certificate to present (needs --key)",
            [](auto& o) -> auto& { return o.cert; }),
        text(
            "--key", "FILE", "PEM private key of --cert", [](auto& o) -> auto& { return o.key; }),
        text(
            "--tls-dir", "DIR",
            "without --cert: where to write a throwaway CA (ca.pem) and\n"
            "server certificate for localhost, 127.0.0.1 and ::1\n"
            "(default: a fresh directory under $TMPDIR, removed on exit)",
            [](auto& o) -> auto& { return o.tls_dir; }),
        number(
            "--delay-ms",
            "wait N ms, at most " + std::to_string(MAX_REPLY_DELAY.count()) +
                ", before answering\neach API request",
            0, MAX_REPLY_DELAY.count(), [](auto& o) -> auto& { return o.reply_delay; }),
        with_heading(
            number(
                "--handshake-timeout-ms", "from accepting to the end of the TLS handshake", 1,
                MAX_TIMEOUT.count(), [](auto& o) -> auto& { return o.limits.handshake_timeout; }),
            "Every stage of a connection has a deadline of its own, for the whole stage, not\n"
            "between two reads; a connection past one is closed. In milliseconds, at most " +
                std::to_string(MAX_TIMEOUT.count()) + ":"),
        number(
            "--header-timeout-ms", "from being ready for a request to the end of its header", 1,
            MAX_TIMEOUT.count(), [](auto& o) -> auto& { return o.limits.header_timeout; }),
        number(
            "--request-timeout-ms",
            "from being ready for a request to the end of its body;\n"
            "as long again for writing its reply",
            1, MAX_TIMEOUT.count(), [](auto& o) -> auto& { return o.limits.request_timeout; }),
        number(
            "--keep-alive-ms", "how long a kept-alive connection may wait for its next request", 1,
            MAX_TIMEOUT.count(), [](auto& o) -> auto& { return o.limits.keep_alive_timeout; }),
        number(
            "--max-connections",
            "connections held at once; past it each new one closes\nthe oldest held", 1,
            static_cast<long long>(MAX_MAX_CONNECTIONS),
            [](auto& o) -> auto& { return o.limits.max_connections; }),
        with_heading(number(
                         "--threads", "threads serving connections", 1, MAX_SERVICE_THREADS,
                         [](auto& o) -> auto& { return o.threads; }),
                     ""),
    };
    return table;
}

const Flag* find_flag(std::string_view name) {
    for (const Flag& flag : flags()) {
        if (flag.name == name) {
            return &flag;
        }
    }
    return nullptr;
}

// "  --name VALUE" and its help from HELP_COLUMN on, on a line of its own when the two do not
// fit on one.
std::string help_of(const Flag& flag) {
    std::string text = "  " + std::string(flag.name) + ' ' + std::string(flag.value_name);
    // "  --key FILE" has 12 characters and gets 7 spaces; "  --max-connections N" has 21, so its
    // help starts on the next line. The strict comparison leaves at least one space between the
    // two.
    text += text.size() < HELP_COLUMN ? std::string(HELP_COLUMN - text.size(), ' ')
                                      : '\n' + std::string(HELP_COLUMN, ' ');
    for (const char c : flag.help) {
        text += c;
        if (c == '\n') {
            text += std::string(HELP_COLUMN, ' ');
        }
    }
    if (flag.shown_default) {
        text += " (default " + *flag.shown_default + ')';
    }
    text += '\n';
    // An unset heading adds nothing, while an empty one still adds the blank line; --threads uses
    // that to stand apart from the deadlines group.
    if (flag.heading) {
        text = '\n' + (flag.heading->empty() ? "" : *flag.heading + '\n') + text;
    }
    return text;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so "--key=a=b" gives the value "a=b". An argument without
        // leading dashes is kept whole and ends up as an unknown option.
        if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            inline_value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }

        // Returns at once: later arguments are not examined, but a mistake before the help flag
        // has already been reported instead.
        if (name == "--help" || name == "-h") {
            return HelpRequested{};
        }
        const Flag* flag = find_flag(name);
        if (flag == nullptr) {
            return UsageError{"unknown option '" + std::string(args[i]) + "'"};
        }

        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // Advancing `i` consumes the value, so the loop does not read it as a flag. It is
            // taken even if it starts with dashes.
            value = args[++i];
        } else {
            return UsageError{std::string(name) + " needs a value"};
        }
        // Catches both "--port=" and a separate empty argument, so no setter sees an empty value.
        if (value.empty()) {
            return UsageError{std::string(name) + " needs a non-empty value"};
        }
        // Values are stored as they are met, so when a flag is repeated the last one counts,
        // though each must be valid.
        if (auto refused = flag->set(options, value)) {
            return UsageError{*std::move(refused)};
        }
    }

    if (options.cert.has_value() != options.key.has_value()) {
        return UsageError{"--cert and --key go together"};
    }
    if (options.cert && options.tls_dir) {
        return UsageError{"--tls-dir is for the throwaway certificate; drop it with --cert"};
    }
    // Both deadlines start when the connection is ready for a request, so a shorter request
    // deadline would cut the header stage short. Defaults count too: --request-timeout-ms 5000
    // alone is refused against the default header timeout of 10000.
    if (options.limits.request_timeout < options.limits.header_timeout) {
        return UsageError{"--request-timeout-ms must be at least --header-timeout-ms"};
    }
    return options;
}

std::vector<std::string_view> flag_names() {
    std::vector<std::string_view> names;
    for (const Flag& flag : flags()) {
        names.push_back(flag.name);
    }
    return names;
}

std::string usage_text() {
    std::string text =
        "Usage: sorafuda-fortune-server [options]\n"
        "\n"
        "Serves omikuji fortunes and one-time passwords over HTTPS.\n"
        "\n"
        "Options:\n";
    for (const Flag& flag : flags()) {
        text += help_of(flag);
    }
    // The help flag has no row in the table because the parser handles it itself. Its line is
    // aligned by hand and must be changed along with HELP_COLUMN.
    return text +
           "  --help           show this text and exit\n"
           "\n"
           "Once listening it prints one line to standard output:\n"
           "  " +
           ready_line_form() +
           "\n"
           "where PATH is the CA certificate to trust (empty with --cert).\n"
           "SIGINT or SIGTERM stops it.\n";
}

}  // namespace sorafuda::server
