#pragma once

#include <string>

// The client's floor: the three requests of a draw made with libcurl directly,
// with the options the client sets, and nothing of the client around them.
namespace sorafuda::bench {

struct BareReply {
    long status = 0;
    std::string body;
};

// One request on a handle of its own; a non-empty `json_body` makes it a POST.
// Throws on a transport failure.
BareReply bare_request(const std::string& url, const std::string& ca_bundle,
                       const std::string& json_body);

// Generate, verify with the OTP the first reply gave, then fetch; throws unless
// all three come back 200 and the fortune is not empty.
void bare_draw(const std::string& api_base, const std::string& ca_bundle,
               const std::string& user_id);

}  // namespace sorafuda::bench
