/*
 * Generates P-256 keys and X.509 certificates with OpenSSL at test time and writes them as PEM
 * files. MakeTestCerts creates a self-signed CA, signs a server and a client certificate with it,
 * and adds an unrelated second CA. It also writes the CA's key unencrypted, so later calls can
 * reread the CA through ReadCa and sign further certificates with it. MakeCaFile makes its own
 * pair of self-signed authorities instead. Each OpenSSL step passes through Check, which turns a
 * failure into std::runtime_error.
 */
#include "test_certs.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what)
{
    // The message names the step, such as "test certificates: X509_sign failed".
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is passed so that extensions that depend on it can be resolved; for a self-signed
    // certificate it is the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey under issuer (self-signed when
// issuer is null).
CertPtr NewCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial,
                bool isCa, const char* altNames, long validSeconds = 365 * kSecondsPerDay)
{
    CertPtr cert(X509_new(), X509_free);
    Check(cert != nullptr, "X509_new");
    // Versions count from zero, so 2 means X.509 v3, which is needed for the extensions added
    // below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // notBefore is always at least one day back and always earlier than notAfter. With the default
    // of 365 days it is min(-1 day, 335 days), one day ago. With validSeconds of minus one day it
    // is min(-1 day, -31 days), 31 days ago, so the certificate has already ended.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), std::min(-kSecondsPerDay, validSeconds - 30 * kSecondsPerDay));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validSeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvane Test"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    // With no issuer the certificate names and signs itself.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isCa) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    }
    if (altNames)
        AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    // Signed with the issuer's key, or with the certificate's own key when self-signed.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

struct File {
    // If fopen fails, Check throws before construction completes, so the destructor never calls
    // fclose on null. Otherwise the file is closed and flushed when the function returns.
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "wb")) { Check(f != nullptr, "fopen"); }
    ~File() { std::fclose(f); }
    FILE* f;
};

void WriteCert(const std::string& path, X509* cert)
{
    File file(path);
    Check(PEM_write_X509(file.f, cert) == 1, "PEM_write_X509");
}

void WriteKey(const std::string& path, EVP_PKEY* key)
{
    File file(path);
    Check(PEM_write_PrivateKey(file.f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_PrivateKey");
}

void WriteClientFile(const std::string& path, X509* cert, EVP_PKEY* key, const std::string& password)
{
    File file(path);
    Check(PEM_write_X509(file.f, cert) == 1, "client certificate");
    // The key follows the certificate in the same file and is encrypted with AES-256-CBC under the
    // password.
    Check(PEM_write_PrivateKey(file.f, key, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(password.data()),
                               static_cast<int>(password.size()), nullptr, nullptr) == 1,
          "client key");
}

struct TestCa {
    CertPtr cert{nullptr, X509_free};
    KeyPtr key{nullptr, EVP_PKEY_free};
};

TestCa ReadCa(const TestCerts& certs)
{
    TestCa ca;
    FILE* certFile = std::fopen(certs.caFile.c_str(), "r");
    Check(certFile != nullptr, "open CA");
    // Only the first certificate in the CA file is read; a missing certificate or key is reported
    // by the Check below.
    ca.cert.reset(PEM_read_X509(certFile, nullptr, nullptr, nullptr));
    std::fclose(certFile);
    FILE* keyFile = std::fopen(certs.caKeyFile.c_str(), "r");
    Check(keyFile != nullptr, "open CA key");
    ca.key.reset(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    std::fclose(keyFile);
    Check(ca.cert && ca.key, "read CA");
    return ca;
}

} // namespace

TestCerts MakeTestCerts(const std::string& folder, const std::string& clientPassword)
{
    TestCerts certs;
    certs.caFile = folder + "/ca.pem";
    certs.serverCertFile = folder + "/server.pem";
    certs.serverKeyFile = folder + "/server-key.pem";
    certs.clientFile = folder + "/client.pem";
    certs.clientPassword = clientPassword;
    certs.otherCaFile = folder + "/other-ca.pem";
    certs.caKeyFile = folder + "/ca-key.pem";

    KeyPtr caKey = NewKey();
    // Serials 1 to 4 here keep each certificate distinct from the others made in one call.
    CertPtr ca = NewCert("Corvane Test CA", caKey.get(), nullptr, nullptr, 1, true, nullptr);
    WriteCert(certs.caFile, ca.get());
    WriteKey(certs.caKeyFile, caKey.get());

    KeyPtr serverKey = NewKey();
    // The name and alternative names match the loopback address the switch peer listens on.
    CertPtr server = NewCert("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), 2, false,
                             "IP:127.0.0.1,DNS:localhost");
    WriteCert(certs.serverCertFile, server.get());
    WriteKey(certs.serverKeyFile, serverKey.get());

    KeyPtr clientKey = NewKey();
    CertPtr client = NewCert("Corvane Test Pharmacy", clientKey.get(), ca.get(), caKey.get(), 3, false, nullptr);
    WriteClientFile(certs.clientFile, client.get(), clientKey.get(), clientPassword);

    KeyPtr otherKey = NewKey();
    // Signs nothing, for tests that offer a CA the peer's certificates do not chain to.
    CertPtr other = NewCert("Unrelated Test CA", otherKey.get(), nullptr, nullptr, 4, true, nullptr);
    WriteCert(certs.otherCaFile, other.get());
    return certs;
}

std::string MakeServerCertificate(const TestCerts& certs, const std::string& file, const char* commonName,
                                  const char* altNames)
{
    TestCa ca = ReadCa(certs);
    KeyPtr key = NewKey();
    CertPtr cert = NewCert(commonName, key.get(), ca.cert.get(), ca.key.get(), 10, false, altNames);
    File out(file);
    // Certificate and unencrypted key go into one file, unlike the separate server files above.
    Check(PEM_write_X509(out.f, cert.get()) == 1, "server certificate");
    Check(PEM_write_PrivateKey(out.f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "server key");
    return file;
}

std::string MakeClientCertificate(const TestCerts& certs, const std::string& file, long validSeconds)
{
    TestCa ca = ReadCa(certs);
    KeyPtr key = NewKey();
    CertPtr cert =
        NewCert("Corvane Test Pharmacy", key.get(), ca.cert.get(), ca.key.get(), 11, false, nullptr, validSeconds);
    WriteClientFile(file, cert.get(), key.get(), certs.clientPassword);
    return file;
}

std::string MakeCaFile(const std::string& file, long validSeconds)
{
    KeyPtr lastingKey = NewKey();
    CertPtr lasting = NewCert("Lasting Test CA", lastingKey.get(), nullptr, nullptr, 12, true, nullptr);
    KeyPtr endingKey = NewKey();
    // The first authority keeps the 365-day default; only the second ends after validSeconds.
    CertPtr ending = NewCert("Ending Test CA", endingKey.get(), nullptr, nullptr, 13, true, nullptr, validSeconds);
    File out(file);
    Check(PEM_write_X509(out.f, lasting.get()) == 1 && PEM_write_X509(out.f, ending.get()) == 1, "CA file");
    return file;
}

std::string UtcDate(time_t when)
{
    tm date{};
    gmtime_r(&when, &date);
    char text[16];
    // "YYYY-MM-DD" is 10 characters plus the terminator, which fits in 16.
    std::strftime(text, sizeof text, "%Y-%m-%d", &date);
    return text;
}
