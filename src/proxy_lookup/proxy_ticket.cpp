/*
 * Tries out a Kerberos sign-in by starting a GSS-API security context towards HTTP@host and
 * throwing the token away. When that fails, the major and minor codes are sorted into an expired
 * ticket, no ticket or a proxy the realm does not know, and what is left is reported in Kerberos'
 * own words. Names and credentials are held by unique_ptr; buffers and the context are released by
 * hand.
 */
#include "src/proxy_lookup/proxy_ticket.h"

#include "src/proxy_lookup/lookup_protocol.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <memory>
#include <string_view>

namespace sorafuda {

namespace {

// GSS-API releases through a pointer to the handle and resets it, so the by-value parameter serves
// as the copy it may reset.
struct NameDeleter {
    void operator()(gss_name_t name) const {
        OM_uint32 minor = 0;
        gss_release_name(&minor, &name);
    }
};
using OwnedName = std::unique_ptr<std::remove_pointer_t<gss_name_t>, NameDeleter>;

struct CredentialDeleter {
    void operator()(gss_cred_id_t credential) const {
        OM_uint32 minor = 0;
        gss_release_cred(&minor, &credential);
    }
};
using OwnedCredential = std::unique_ptr<std::remove_pointer_t<gss_cred_id_t>, CredentialDeleter>;

// A GSS-API buffer is counted and need not end in a NUL, so its length bounds the copy.
std::string text_of(const gss_buffer_desc& buffer) {
    return {static_cast<const char*>(buffer.value), buffer.length};
}

// Kerberos' own words for `minor`, which name principals and realms, never a
// key or a ticket.
std::string kerberos_words(OM_uint32 minor) {
    std::string words;
    OM_uint32 context = 0;
    // Each call gives one message and keeps its place in `context`, which is zero again after the
    // last. Several messages are joined with "; ", and a failing call ends the loop with what was
    // gathered, perhaps nothing.
    do {
        OM_uint32 status = 0;
        gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(gss_display_status(&status, minor, GSS_C_MECH_CODE, gss_mech_krb5, &context,
                                         &text))) {
            break;
        }
        words += (words.empty() ? "" : "; ") + text_of(text);
        gss_release_buffer(&status, &text);
    } while (context != 0);
    return words;
}

// The realm of the session's own Kerberos name, or nothing when it has none.
std::string session_realm() {
    OM_uint32 minor = 0;
    gss_OID_set_desc krb5_only{1, const_cast<gss_OID>(gss_mech_krb5)};
    gss_cred_id_t acquired = GSS_C_NO_CREDENTIAL;
    // With no name given, this takes the default credential for initiating.
    if (GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &krb5_only,
                                   GSS_C_INITIATE, &acquired, nullptr, nullptr))) {
        return {};
    }
    const OwnedCredential credential(acquired);
    gss_name_t named = GSS_C_NO_NAME;
    if (GSS_ERROR(gss_inquire_cred(&minor, credential.get(), &named, nullptr, nullptr, nullptr))) {
        return {};
    }
    const OwnedName name(named);
    gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_name(&minor, name.get(), &shown, nullptr))) {
        return {};
    }
    const std::string principal = text_of(shown);
    gss_release_buffer(&minor, &shown);
    const auto at = principal.rfind('@');
    return at == std::string::npos ? std::string() : principal.substr(at + 1);
}

// krb5 codes are signed and mostly negative while GSS-API's minor status is unsigned, so the code
// is converted before comparing.
bool is(OM_uint32 minor, krb5_error_code code) {
    return minor == static_cast<OM_uint32>(code);
}

const std::string ASKS(proxy_lookup::ASKS_FOR_KERBEROS);

}  // namespace

std::optional<std::string> proxy_ticket_problem(const std::string& proxy_host) {
    OM_uint32 minor = 0;
    const std::string service = "HTTP@" + proxy_host;
    gss_buffer_desc service_text{service.size(), const_cast<char*>(service.data())};
    gss_name_t imported = GSS_C_NO_NAME;
    if (GSS_ERROR(gss_import_name(&minor, &service_text, GSS_C_NT_HOSTBASED_SERVICE, &imported))) {
        return ASKS + "the proxy's host " + proxy_host + " cannot be named for Kerberos";
    }
    const OwnedName target(imported);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
    const OM_uint32 major = gss_init_sec_context(
        &minor, GSS_C_NO_CREDENTIAL, &context, target.get(), const_cast<gss_OID>(gss_mech_krb5),
        GSS_C_MUTUAL_FLAG, GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr,
        &token, nullptr, nullptr);
    // The token is libcurl's to make again and send; this one goes nowhere.
    OM_uint32 ignored = 0;
    // The clean-up writes its status to `ignored`, because `minor` still has to tell the cause of
    // the failure below.
    gss_release_buffer(&ignored, &token);
    gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    // Mutual authentication normally leaves the first step at GSS_S_CONTINUE_NEEDED, which
    // GSS_ERROR does not count as an error. Having made a first token is enough here, since the
    // ticket was obtained for it.
    if (!GSS_ERROR(major)) {
        return std::nullopt;
    }
    if (GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED ||
        is(minor, KRB5KRB_AP_ERR_TKT_EXPIRED)) {
        return ASKS + "this session's Kerberos ticket has expired; kinit gets a new one";
    }
    if (GSS_ROUTINE_ERROR(major) == GSS_S_NO_CRED || is(minor, KRB5_FCC_NOFILE) ||
        is(minor, KRB5_CC_NOTFOUND)) {
        return ASKS + "this session has no Kerberos ticket; kinit gets one";
    }
    if (is(minor, KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN)) {
        // Looked up only for the wording: when the realm cannot be found the message says "a
        // realm" instead.
        const std::string realm = session_realm();
        return ASKS + "this session's Kerberos ticket is for " +
               (realm.empty() ? std::string("a realm") : "the realm " + realm) +
               " that does not know the proxy " + proxy_host +
               "; kinit with a name of the proxy's realm gets one";
    }
    return ASKS + "this session's Kerberos ticket gets none for the proxy " + proxy_host + ": " +
           kerberos_words(minor);
}

}  // namespace sorafuda
