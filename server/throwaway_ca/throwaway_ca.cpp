/*
 * Uses OpenSSL to make a one-off CA and a server certificate signed by it, and writes them as PEM
 * files. make_throwaway_certificates() drives the rest: it creates the directory, makes a key and
 * a self-signed certificate for the CA, passes both as the Issuer of the server certificate, and
 * writes the two certificates and the server's key. OpenSSL objects sit in owning pointers, so an
 * exception at any step frees them. Failed OpenSSL calls go through check() to fail(), which
 * throws with the details from OpenSSL's error queue.
 */
#include "server/throwaway_ca/throwaway_ca.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sorafuda::server {
namespace {

// Backdated so a client whose clock runs a little behind still accepts the certificate.
constexpr long BACKDATE_SECONDS = 60L * 60;
// Long enough for any test run or demo session; short enough that a leaked file soon expires.
constexpr long VALIDITY_SECONDS = 30L * 24 * 60 * 60;
// RFC 5280 allows at most 20 octets; 159 random bits stay positive and within that.
constexpr int SERIAL_BITS = 159;

// The free function is a template argument, so the deleter has no state and needs no function
// pointer stored in each unique_ptr.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;
using Ia5StringPtr = std::unique_ptr<ASN1_IA5STRING, Deleter<ASN1_IA5STRING_free>>;

[[noreturn]] void fail(std::string_view what) {
    std::string message = "throwaway certificate: " + std::string(what);
    std::array<char, 256> buffer{};
    // Takes every entry off this thread's OpenSSL error queue, oldest first, so the message shows
    // the whole chain of causes and nothing is left to turn up in a later one.
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        ERR_error_string_n(code, buffer.data(), buffer.size());
        message += "; ";
        message += buffer.data();
    }
    throw std::runtime_error(message);
}

void check(bool ok, std::string_view what) {
    if (!ok) {
        fail(what);
    }
}

NamePtr make_name(const std::string& common_name) {
    NamePtr name(X509_NAME_new());
    check(name != nullptr, "out of memory");
    const auto add = [&](const char* field, const std::string& value) {
        // The first -1 has OpenSSL measure the value up to its terminating NUL. The second appends
        // the entry at the end and the 0 starts a new name component, so O and CN stay separate
        // and in this order.
        check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                         -1, 0) == 1,
              "cannot set the subject name");
    };
    add("O", "Sorafuda");
    add("CN", common_name);
    return name;
}

// Parses `value` in OpenSSL's config syntax, so it must be a fixed string and not outside input.
// The context names both certificates because "hash" is computed from the public key of `cert` and
// "keyid" is looked up in `issuer`. X509_add_ext() stores a copy, so `ext` is still freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1,
          std::string("cannot add extension ") + OBJ_nid2sn(nid));
}

// Built by hand rather than from a "DNS:a,IP:b" config string so that a name can never be
// read as extra syntax.
void add_subject_alt_names(X509* cert, const std::vector<std::string>& names) {
    GeneralNamesPtr sans(sk_GENERAL_NAME_new_null());
    check(sans != nullptr, "out of memory");
    for (const std::string& name : names) {
        // inet_pton() reads up to the first NUL, while the DNS branch stores the full length. A
        // name with a NUL inside could thus mean one thing here and another in the certificate.
        if (name.empty() || name.find('\0') != std::string::npos) {
            throw std::runtime_error("throwaway certificate: empty or malformed name");
        }
        GeneralNamePtr general(GENERAL_NAME_new());
        check(general != nullptr, "out of memory");

        std::array<unsigned char, 16> address{};
        int address_length = 0;
        if (inet_pton(AF_INET, name.c_str(), address.data()) == 1) {
            address_length = 4;
        } else if (inet_pton(AF_INET6, name.c_str(), address.data()) == 1) {
            address_length = 16;
        }

        if (address_length != 0) {
            OctetStringPtr ip(ASN1_OCTET_STRING_new());
            check(ip != nullptr &&
                      ASN1_OCTET_STRING_set(ip.get(), address.data(), address_length) == 1,
                  "cannot encode an IP name");
            // The set0 call takes over the string, so release() must give it up here or it would
            // be freed twice.
            GENERAL_NAME_set0_value(general.get(), GEN_IPADD, ip.release());
        } else {
            Ia5StringPtr dns(ASN1_IA5STRING_new());
            check(dns != nullptr &&
                      ASN1_STRING_set(dns.get(), name.data(), static_cast<int>(name.size())) == 1,
                  "cannot encode a DNS name");
            GENERAL_NAME_set0_value(general.get(), GEN_DNS, dns.release());
        }
        // Ownership is given up only after the push has succeeded; if it fails, `general` still
        // frees the entry.
        check(sk_GENERAL_NAME_push(sans.get(), general.get()) > 0, "out of memory");
        general.release();  // now owned by the stack
    }
    // The names are encoded into the certificate, so `sans` stays ours to free. The 0 marks the
    // extension as not critical, which suits a certificate whose subject is not empty.
    check(X509_add1_ext_i2d(cert, NID_subject_alt_name, sans.get(), 0, X509V3_ADD_DEFAULT) == 1,
          "cannot add subjectAltName");
}

// `write` gets a memory BIO and must return 1 on success, as the PEM_write_bio functions do. The
// data pointer refers to memory inside the BIO, so the bytes are copied into the string before
// `bio` is freed.
template <typename Writer>
std::string to_pem(Writer write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && write(bio.get()) == 1, "cannot encode PEM");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// open(2) with an explicit mode, so the private key is never readable by others, not even
// for the moment between creating and chmod-ing the file.
void write_file(const std::filesystem::path& path, const std::string& contents, mode_t mode) {
    // O_TRUNC replaces a file from an earlier run in the same directory. O_NOFOLLOW makes the call
    // fail if the last part of the path is a symbolic link, so nothing is written to the link's
    // target.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("throwaway certificate: cannot create " + path.string() + ": " +
                                 std::strerror(errno));
    }
    // The mode given to open() counts only for a new file and is reduced by the umask: 0644 under
    // umask 027 becomes 0640. fchmod() sets the exact mode, also on a file that already existed,
    // and does so before any content is written.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t written = 0;
    while (ok && written < contents.size()) {
        // write() may take only part of the data. If it takes 600 of 1,000 bytes, the next call
        // starts at byte 600 and asks for 400. An interrupted call is repeated, and a result of 0
        // counts as failure so that the loop cannot spin forever.
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    // close() may change errno, so the cause of an earlier failure is kept first.
    const int saved_errno = errno;
    // close() stands left of && so that the descriptor is closed even when `ok` is already false.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        throw std::runtime_error("throwaway certificate: cannot write " + path.string() + ": " +
                                 std::strerror(saved_errno));
    }
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

void CertificateFree::operator()(X509* certificate) const {
    X509_free(certificate);
}

Key make_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "cannot generate a P-256 key");
    return key;
}

// Builds and signs one certificate. Without an issuer it is self-signed: its own subject is the
// issuer name and `key` signs it. The public key must be set before the extensions, because the
// subject key identifier is a hash of it, and signing must come last, because the signature covers
// everything set before.
Certificate make_certificate(const CertificateContents& contents, EVP_PKEY* key,
                             std::optional<Issuer> issuer) {
    Certificate cert(X509_new());
    check(cert != nullptr, "out of memory");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "cannot set version");

    // The issuer name is the same on every run, so the random serial number is what tells
    // certificates from different runs apart.
    BignumPtr serial(BN_new());
    check(serial != nullptr &&
              BN_rand(serial.get(), SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "cannot make a serial number");

    // X509_gmtime_adj() adds seconds to the current time: -3,600 is an hour ago and 2,592,000 is
    // thirty days ahead.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), contents.valid_from) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), contents.valid_until) != nullptr,
          "cannot set the validity period");

    NamePtr subject = make_name(contents.common_name);
    check(X509_set_subject_name(cert.get(), subject.get()) == 1 &&
              X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->certificate)
                                                      : subject.get()) == 1,
          "cannot set names");
    check(X509_set_pubkey(cert.get(), key) == 1, "cannot set the public key");

    X509* const signer = issuer ? issuer->certificate : cert.get();
    if (contents.is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // The server's key is an EC key, which only signs in a TLS handshake while the key
        // exchange uses temporary keys, so digitalSignature is enough.
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // The subject identifier goes in before the authority one: a self-signed certificate is its
    // own signer, so the second is looked up in the certificate being built.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!contents.names.empty()) {
        add_subject_alt_names(cert.get(), contents.names);
    }

    // X509_sign() returns the size of the signature, not 1, hence the test for more than 0.
    check(X509_sign(cert.get(), issuer ? issuer->key : key, EVP_sha256()) > 0,
          "cannot sign the certificate");
    return cert;
}

// The PEM blocks are joined in the given order. For a file that a TLS server loads as its chain,
// the server's own certificate has to come first.
void write_certificates(const std::filesystem::path& path, const std::vector<const X509*>& chain) {
    std::string pem;
    for (const X509* cert : chain) {
        pem += to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    }
    write_file(path, pem, 0644);
}

// No cipher is passed, so the key is stored unencrypted and can be loaded without a passphrase;
// the file mode is what limits who can read it.
void write_private_key(const std::filesystem::path& path, const EVP_PKEY* key) {
    write_file(path, to_pem([&](BIO* bio) {
                   return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
               }),
               0600);
}

CertificateFiles make_throwaway_certificates(const std::filesystem::path& dir,
                                             const std::vector<std::string>& names) {
    // make_certificate() leaves out subjectAltName when the list is empty, and clients would then
    // have no name to match.
    if (names.empty()) {
        throw std::runtime_error("throwaway certificate: at least one server name is needed");
    }
    // Drops errors left on this thread's queue by earlier OpenSSL calls, which fail() would
    // otherwise report as causes of its own failure.
    ERR_clear_error();

    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // A directory that already exists is not an error, so --tls-dir can be used again.
    if (error || !std::filesystem::is_directory(dir)) {
        throw std::runtime_error("throwaway certificate: cannot create directory " + dir.string() +
                                 (error ? ": " + error.message() : ""));
    }

    const Key ca_key = make_key();
    const Certificate ca = make_certificate({.common_name = "Sorafuda throwaway CA",
                                             .valid_from = -BACKDATE_SECONDS,
                                             .valid_until = VALIDITY_SECONDS,
                                             .is_ca = true,
                                             .names = {}},
                                            ca_key.get(), std::nullopt);

    // The server gets a key of its own, since this one is written to disk and the CA's is not.
    const Key server_key = make_key();
    // Clients match on subjectAltName only, so the CN is a label and stays clear of its
    // 64-character limit whatever the names are.
    const Certificate server = make_certificate({.common_name = "Sorafuda fortune service",
                                                 .valid_from = -BACKDATE_SECONDS,
                                                 .valid_until = VALIDITY_SECONDS,
                                                 .is_ca = false,
                                                 .names = names},
                                                server_key.get(), Issuer{ca.get(), ca_key.get()});

    CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    write_certificates(files.ca_cert, {ca.get()});
    // The CA is left out of the server's file: a client must already have ca.pem to trust this
    // certificate, so sending it in the handshake would add nothing.
    write_certificates(files.server_cert, {server.get()});
    write_private_key(files.server_key, server_key.get());
    return files;
}

}  // namespace sorafuda::server
