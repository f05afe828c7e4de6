#pragma once

#include "server/fortune_service/service_limits.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorafuda::server {

// How the service runs: what the command line sets, over the shipped defaults. FortuneServer
// takes it whole; the parser is what bounds each value.
struct ServerOptions {
    std::string host{DEFAULT_HOST};
    int port = DEFAULT_PORT;  // 0: any free port
    // Both or neither; without them a throwaway CA and certificate are made in tls_dir.
    std::optional<std::filesystem::path> cert;
    std::optional<std::filesystem::path> key;
    // Unset: a fresh directory under $TMPDIR, removed again on exit.
    std::optional<std::filesystem::path> tls_dir;
    // Added before every /api/ reply, to stand in for a slow service.
    std::chrono::milliseconds reply_delay{0};
    ConnectionLimits limits;
    // Threads that serve connections, each with connections of its own.
    unsigned threads = SERVICE_THREADS;
};

struct HelpRequested {};

struct UsageError {
    std::string message;
};

using CommandLine = std::variant<ServerOptions, HelpRequested, UsageError>;

// `args` excludes the program name. Flags take their value as the next argument or after '='.
CommandLine parse_command_line(std::span<const std::string_view> args);

std::string usage_text();

// Every flag parse_command_line() takes, in the order usage_text() lists them, without --help.
std::vector<std::string_view> flag_names();

}  // namespace sorafuda::server
