#pragma once

#include "src/core/json_text.h"
#include "src/service/draw_deadline.h"
#include "src/service/proxy_route.h"

#include <optional>
#include <string_view>

// The fortune service client. Each operation blocks until its requests end,
// reports its own failures as one line on standard output and gives an empty
// result; nothing is thrown. They share no mutable state and may run on any thread.
namespace sorafuda {

// A one-time password as the generate reply gave it: its decoded value, which
// says whether there is one, and the JSON text it goes back in. A number keeps
// the very text the reply wrote it with (1.50 stays 1.50, and an integer of more
// digits than 64 bits hold keeps every digit); any other kind is written from
// its value, as pure ASCII.
struct Otp {
    Otp(Json decoded);
    Otp(Json decoded, std::string json_text);

    Json value;
    std::string text;
};

// A one-time password for APP_NAME and USER_ID, with the JSON kind and, for a
// number, the text the service gave it; nullopt on failure.
std::optional<Otp> get_otp();
// The same, by a route the caller has asked for already, as a stage of the
// draw of `deadline`; the route keeps how its proxy let the request in.
std::optional<Otp> get_otp(ProxyRoute& route, const DrawDeadline& deadline);

// The service's "success" member for `otp`, unchanged; false when the member is
// absent or the request failed. Judge it with json_truthy.
Json verify_otp(const Otp& otp);
Json verify_otp(const Otp& otp, ProxyRoute& route, const DrawDeadline& deadline);

// One whole draw: an OTP, its verification and, only if that passes, a fortune
// reply of any JSON kind, uninspected; nullopt on failure. The route to the
// service is asked once, for all three requests. Its deadline is made here and
// handed to each stage: once the program closes (close_every_draw), a stage that
// has sent the service nothing ends with its line, and no request starts.
std::optional<Json> fetch_omikuji();

// The exact bodies of the two POSTs, pure ASCII.
std::string otp_generate_body();
std::string otp_verify_body(const Otp& otp);

}  // namespace sorafuda
