#pragma once

// Internal to the service: a Boost.Asio type, for fortune_server.cpp only.

#include <filesystem>

#include <boost/asio/ssl/context.hpp>

namespace sorafuda::server {

// Sets up `tls` to serve with the certificate chain in `cert` and its key in `key`: TLS 1.2
// and 1.3 only, no compression, no session kept for resumption. Throws std::runtime_error
// when the files cannot be used.
void configure_tls(boost::asio::ssl::context& tls, const std::filesystem::path& cert,
                   const std::filesystem::path& key);

}  // namespace sorafuda::server
