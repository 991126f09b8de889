#include "relay/upstream_tls.h"

#include "relay/certificate_dates.h"
#include "relay/mx_thread.h"
#include "relay/start_failure.h"
#include "relay/tls_failure.h"
#include "base/general_log.h"
#include "base/net_log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

namespace {

// An OpenSSL 3 error code split the way the log shows it. OpenSSL 3 no
// longer encodes a function, so Func is always 0.
struct SslError {
    unsigned long code = 0;
    int lib = 0;
    int func = 0;
    int reason = 0;
    std::string text;
};

SslError Split(unsigned long code)
{
    SslError e;
    e.code = code;
    e.lib = ERR_GET_LIB(code);
    e.reason = ERR_GET_REASON(code);
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        e.text = buffer;
    }
    return e;
}

// Every queued error, oldest first; the queue is left empty.
std::vector<SslError> TakeErrors()
{
    std::vector<SslError> errors;
    while (unsigned long code = ERR_get_error())
        errors.push_back(Split(code));
    return errors;
}

SslError FirstError(const std::vector<SslError>& errors)
{
    return errors.empty() ? SslError{} : errors.front();
}

std::vector<unsigned long> Codes(const std::vector<SslError>& errors)
{
    std::vector<unsigned long> codes;
    for (const SslError& e : errors)
        codes.push_back(e.code);
    return codes;
}

int DialledPort(const MxUpstream& up)
{
    return up.address.Port();
}

// A failure in plain words, in both logs; its clause is the attempt's
// reason for the status text.
void TellFailure(MxUpstream& up, const TlsFailureWords& words)
{
    mxLog("%s", words.sentence.c_str());
    LogMsg("%s", words.sentence.c_str());
    up.failure = words.reason;
}

// A private key that does not decrypt: what a wrong password looks like to
// the EVP, PEM and provider layers, or a password that could not be read.
bool IsWrongKeyPassword(const SslError& e)
{
    return (e.lib == ERR_LIB_EVP && e.reason == EVP_R_BAD_DECRYPT) ||
           (e.lib == ERR_LIB_PEM && (e.reason == PEM_R_BAD_DECRYPT || e.reason == PEM_R_BAD_PASSWORD_READ)) ||
           (e.lib == ERR_LIB_PROV && e.reason == PROV_R_BAD_DECRYPT);
}

// A wrong password decrypts an encrypted key into garbage whose padding now
// and then happens to be valid (about one key in 256); the failure is then
// reported as a key that cannot be decoded rather than as a bad decrypt.
bool IsUndecodableKey(const SslError& e)
{
    return e.lib == ERR_LIB_OSSL_DECODER || e.lib == ERR_LIB_ASN1;
}

bool HoldsEncryptedKey(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

bool LooksLikeWrongKeyPassword(const std::vector<SslError>& errors, const char* keyFile)
{
    if (std::any_of(errors.begin(), errors.end(), IsWrongKeyPassword))
        return true;
    return std::any_of(errors.begin(), errors.end(), IsUndecodableKey) && HoldsEncryptedKey(keyFile);
}

int PasswordCallback(char* buffer, int size, int, void* userData)
{
    const std::string* password = static_cast<const std::string*>(userData);
    if (!password || size <= 0)
        return 0;
    int length = std::min(static_cast<int>(password->size()), size - 1);
    std::memcpy(buffer, password->data(), static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}

// Waits until the socket is ready for the direction TLS asked for. 1 ready
// (or failed: the next TLS call tells), 0 deadline reached, -3 stop request.
int AwaitSocket(int socket, int sslError, time_t deadline)
{
    short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    while (true) {
        if (DeadlineReached(deadline))
            return 0;
        int sliceMs = 1000;
        if (deadline != 0)
            sliceMs = static_cast<int>(std::min<long long>(sliceMs, (deadline - time(nullptr)) * 1000LL));
        pollfd p{socket, events, 0};
        int rc = poll(&p, 1, std::max(sliceMs, 1));
        if (rc != 0 && !(rc < 0 && errno == EINTR))
            return 1;
        if (mxSockShouldTerminate())
            return -3;
    }
}

void SeedRandom()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string seed = std::string(host) + ConnectionLabel(static_cast<int>(getpid())) +
                       "mxTryConnect() Primary Timeout on connect Attempt. Try again";
    RAND_seed(seed.data(), static_cast<int>(seed.size()));
}

// Logs which file a TLS set-up step could not use and why: the system's
// reason when the file cannot be read, else OpenSSL's. OpenSSL's own lines
// name neither the file nor, for a file it could not open, the cause.
void LogUnusableFile(MxUpstream& up, const char* what, const std::string& path, const std::vector<SslError>& errors)
{
    std::string reason = FirstError(errors).text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        reason = std::strerror(errno);
    else
        ::close(fd);
    mxLog("mxTryConnect() Cannot use the %s file '%s': %s", what, path.c_str(), reason.c_str());
    up.failure = UnusableTlsFile(what, path, reason);
}

// True when the note keyed so was not told within the last day. Relays come
// and go (one per pass over the claim folder); the record outlives them.
bool DueForTelling(const std::string& key, time_t now)
{
    static std::mutex mutex;
    static std::map<std::string, time_t> lastTold;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = lastTold.find(key);
    if (found != lastTold.end() && now - found->second < 24 * 3600)
        return false;
    lastTold[key] = now;
    return true;
}

void TellCertificateDates(const std::string& path, const std::vector<CertificateDateNote>& notes, time_t now)
{
    for (const CertificateDateNote& note : notes) {
        if (!DueForTelling(note.setting + "|" + path + "|" + note.endDate, now))
            continue;
        std::string sentence = note.Sentence();
        mxLog("%s", sentence.c_str());
        LogMsg("%s", sentence.c_str());
        TMxSockThread* thread = CurrentMxSockThread();
        if (thread && thread->Callbacks().OnCertificateNotice)
            thread->Callbacks().OnCertificateNotice(sentence);
    }
}

// Certificates that have ended or end soon, told before the switch refuses
// them.
void ReportCertificateDates(const MXCFG& cfg)
{
    time_t now = time(nullptr);
    TellCertificateDates(*cfg.certFile, ClientCertificateDateNotes(*cfg.certFile, now), now);
    if (cfg.caFile)
        TellCertificateDates(*cfg.caFile, CaCertificateDateNotes(*cfg.caFile, now), now);
}

// Builds the client context from the configuration; false when a step failed
// (logged). The context is kept in the upstream part for mxClientClose.
bool SetUpContext(MX* mx)
{
    MxUpstream& up = mx->upstream;
    const MXCFG& cfg = *mx->mxcfg;
    const char* certFile = cfg.certFile->c_str();

    const SSL_METHOD* method = TLS_client_method();
    if (!method) {
        mxLog("mxTryConnect() Error in TLS_client_method()");
        return false;
    }
    up.sslContext = SSL_CTX_new(method);
    if (!up.sslContext) {
        mxLog("mxTryConnect() Error in SSL_CTX_new()");
        return false;
    }
    SSL_CTX_set_options(up.sslContext, SSL_OP_ALL);
    SSL_CTX_set_min_proto_version(up.sslContext, TLS1_2_VERSION);
    ReportCertificateDates(cfg);

    if (SSL_CTX_use_certificate_file(up.sslContext, certFile, SSL_FILETYPE_PEM) != 1) {
        std::vector<SslError> errors = TakeErrors();
        mxLog("mxTryConnect() Error in SSL_CTX_use_certificate_file()");
        mxLog("   Error(%s)", FirstError(errors).text.c_str());
        LogUnusableFile(up, "certificate", certFile, errors);
        return false;
    }
    if (cfg.keyPassword) {
        SSL_CTX_set_default_passwd_cb_userdata(up.sslContext,
                                               const_cast<std::string*>(&*cfg.keyPassword));
        SSL_CTX_set_default_passwd_cb(up.sslContext, PasswordCallback);
    }
    if (SSL_CTX_use_PrivateKey_file(up.sslContext, certFile, SSL_FILETYPE_PEM) != 1) {
        std::vector<SslError> errors = TakeErrors();
        SslError e = FirstError(errors);
        mxLog("mxTryConnect() Error(%lu) in SSL_CTX_use_PrivateKey_file(), Lib(%d), Func(%d), Reason(%d)",
              e.code, e.lib, e.func, e.reason);
        mxLog("mxTryConnect() Error(%s)", e.text.c_str());
        LogUnusableFile(up, "private key", certFile, errors);
        if (LooksLikeWrongKeyPassword(errors, certFile))
            mxLog("mxTryConnect(1) Possible cause of SSL failure is an invalid 'SSL Client Private Key "
                  "Password' specified in 'Options' panel");
        return false;
    }
    if (SSL_CTX_check_private_key(up.sslContext) != 1) {
        mxLog("mxTryConnect() Error in SSL_CTX_check_private_key()");
        mxLog("Error(%s)", FirstError(TakeErrors()).text.c_str());
        return false;
    }
    // Without its CA the switch could never be verified; say so here rather
    // than as a verification failure of the handshake.
    const std::string caFile = cfg.caFile.value_or("");
    if (SSL_CTX_load_verify_locations(up.sslContext, caFile.c_str(), nullptr) != 1) {
        std::vector<SslError> errors = TakeErrors();
        mxLog("mxTryConnect() Error in SSL_CTX_load_verify_locations()");
        LogUnusableFile(up, "CA", caFile, errors);
        return false;
    }
    SSL_CTX_set_verify(up.sslContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
}

// The switch's certificate must name the host dialled: an address among its
// IP entries, a DNS name among its DNS entries (or, without those, as its
// common name).
bool ExpectHostName(SSL* ssl, const char* host)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1)
        return true;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host) == 1)
        return true;
    mxLog("mxTryConnect() Cannot check the switch's certificate against the host name (%s): %s", host,
          FirstError(TakeErrors()).text.c_str());
    return false;
}

bool CreateConnection(MX* mx, const char* host)
{
    MxUpstream& up = mx->upstream;
    up.ssl = SSL_new(up.sslContext);
    if (!up.ssl) {
        mxLog("mxTryConnect() Error in SSL_new()");
        mxLog("mxTryConnect() SSL_new() Error(%s)", FirstError(TakeErrors()).text.c_str());
        return false;
    }
    if (SSL_set_fd(up.ssl, up.socket) != 1) {
        mxLog("mxTryConnect() SSL_set_fd() Failed(%d)", errno);
        return false;
    }
    if (!IsDottedQuad(host))
        SSL_set_tlsext_host_name(up.ssl, host);
    if (mx->mxcfg->verifyHostName && !ExpectHostName(up.ssl, host))
        return false;
    SSL_set_connect_state(up.ssl);
    return true;
}

int LocalYear()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

std::string AddressText(const ASN1_OCTET_STRING* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    int length = ASN1_STRING_length(address);
    int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
    if (family == 0 || !inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text))
        return "?";
    return text;
}

// The names a certificate holds as the host name check reads them: its DNS
// and IP entries, and its common name when it has no DNS entry.
std::string CertificateNames(X509* cert)
{
    std::vector<std::string> names;
    bool dnsEntry = false;
    auto* entries = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(entries); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
        if (entry->type == GEN_DNS) {
            const ASN1_STRING* dns = entry->d.dNSName;
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                                 static_cast<size_t>(ASN1_STRING_length(dns))));
            dnsEntry = true;
        } else if (entry->type == GEN_IPADD) {
            names.push_back("IP:" + AddressText(entry->d.iPAddress));
        }
    }
    GENERAL_NAMES_free(entries);
    char commonName[256] = {};
    if (!dnsEntry &&
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, commonName, sizeof commonName) > 0)
        names.push_back("CN:" + std::string(commonName));
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "no name" : text;
}

// Why the switch's certificate was not accepted; for a host name that it
// does not hold, the host dialled and the names it does hold.
void LogCertificateRefusal(SSL* ssl, const char* host)
{
    long verify = SSL_get_verify_result(ssl);
    if (verify == X509_V_OK)
        return;
    mxLog("mxTryConnect() The switch's certificate was not accepted: %s", X509_verify_cert_error_string(verify));
    if (verify != X509_V_ERR_HOSTNAME_MISMATCH && verify != X509_V_ERR_IP_ADDRESS_MISMATCH)
        return;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    X509* cert = sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    mxLog("mxTryConnect() The switch's certificate does not name the host dialled (%s); it names %s", host,
          cert ? CertificateNames(cert).c_str() : "nothing we could read");
}

// Lines for the queued errors that a failure's own lines did not show, so
// that every failure carries OpenSSL's reason.
void LogRemainingErrors(const char* prefix, const std::vector<SslError>& errors, size_t shown)
{
    for (size_t i = shown; i < errors.size(); ++i)
        mxLog("  %s() Error(%s)", prefix, errors[i].text.c_str());
}

// Logs a failed handshake step, in plain words too where they help.
void LogConnectFailure(MX* mx, const char* host, int sslError, int rc)
{
    SSL* ssl = mx->upstream.ssl;
    std::vector<SslError> errors = TakeErrors();
    SslError e = FirstError(errors);
    size_t shown = 1;
    switch (sslError) {
    case SSL_ERROR_SSL:
        mxLog("mxTryConnect() SSL_connect Error(%lu) SSL_ERROR_SSL, Lib(%d), Func(%d), Reason(%d)", e.code,
              e.lib, e.func, e.reason);
        mxLog("mxTryConnect(1) SSL_connect Error(%s)", e.text.c_str());
        if (e.lib == ERR_LIB_SSL && e.reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            LogCertificateRefusal(ssl, host);
            if (LocalYear() < 2003)
                mxLog("mxTryConnect(1) Possible cause of SSL connect failure is that computer clock is too far "
                      "out of sync");
        }
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        mxLog("mxTryConnect() SSL_ERROR_WANT_X509_LOOKUP");
        shown = 0;
        break;
    case SSL_ERROR_SYSCALL:
        mxLog("mxTryConnect() SSL_ERROR_SYSCALL");
        if (e.code == 0 && rc == 0)
            mxLog("mxTryConnect() SSL_write() Protocol Violation");
        else if (e.code == 0 && rc == -1)
            mxLog("mxTryConnect() Remote dropped connection");
        else if (e.code != 0 && !e.text.empty())
            mxLog("mxTryConnect(2) Error(%s)", e.text.c_str());
        else if (e.code != 0)
            mxLog("mxTryConnect() SSL_ERROR_SYSCALL Error(%lu)", e.code);
        else
            mxLog("mxTryConnect() SSL_ERROR_SYSCALL Unknown Error");
        break;
    case SSL_ERROR_ZERO_RETURN:
        mxLog("mxTryConnect() SSL_ERROR_ZERO_RETURN, We lost our connection");
        shown = 0;
        break;
    default:
        mxLog("mxTryConnect() Default SSL_connect Error(%lu), Lib(%d), Func(%d), Reason(%d)", e.code, e.lib,
              e.func, e.reason);
        mxLog("mxTryConnect() Unknown Error(%s)", e.text.c_str());
        break;
    }
    LogRemainingErrors("mxTryConnect", errors, shown);
    TlsHandshakeOutcome outcome{sslError, Codes(errors), SSL_get_verify_result(ssl)};
    if (std::optional<TlsFailureWords> words = TlsHandshakeFailureWords(host, DialledPort(mx->upstream), outcome))
        TellFailure(mx->upstream, *words);
}

// Logs the SYSCALL lines shared by reads and writes; prefix is "mxSSL_read"
// or "mxSSL_write", call "SSL_read" or "SSL_write". Returns how many queued
// errors the lines showed.
size_t LogSyscallFailure(const char* prefix, const char* call, int rc, const std::vector<SslError>& errors)
{
    mxLog("%s() SSL_ERROR_SYSCALL", prefix);
    SslError e = FirstError(errors);
    if (e.code == 0 && rc == 0)
        mxLog("  %s() %s() Protocol Violation", prefix, call);
    else if (e.code == 0 && rc == -1)
        mxLog("  %s() %s() Remote dropped connection", prefix, call);
    else if (e.code != 0 && !e.text.empty())
        mxLog("  %s(2) Error(%s)", prefix, e.text.c_str());
    else if (e.code != 0)
        mxLog("  %s() %s() SSL_ERROR_SYSCALL Error(%d)", prefix, call, static_cast<int>(e.code));
    else
        mxLog("  %s() %s() SSL_ERROR_SYSCALL Unknown Error", prefix, call);
    return e.code != 0 ? 1 : 0;
}

void LogWriteFailure(int sslError, int rc, const std::vector<SslError>& errors)
{
    SslError e = FirstError(errors);
    size_t shown = 0;
    switch (sslError) {
    case SSL_ERROR_SSL:
        if (!e.text.empty())
            mxLog("  mxSSL_write(1) Error SSL_ERROR_SSL (%s)", e.text.c_str());
        else
            mxLog("  mxSSL_write(1) Error SSL_ERROR_SSL");
        shown = 1;
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        mxLog("mxSSL_write() SSL_ERROR_WANT_X509_LOOKUP");
        break;
    case SSL_ERROR_SYSCALL:
        shown = LogSyscallFailure("mxSSL_write", "SSL_write", rc, errors);
        break;
    case SSL_ERROR_ZERO_RETURN:
        mxLog("mxSSL_write() SSL_ERROR_ZERO_RETURN, We lost our connection");
        break;
    default:
        if (!e.text.empty())
            mxLog("  mxSSL_write() Unknown Error(%s)", e.text.c_str());
        else
            mxLog("  mxSSL_write() SSL_write() Unknown Error(%d)", sslError);
        shown = 1;
        break;
    }
    LogRemainingErrors("mxSSL_write", errors, shown);
}

void LogReadFailure(SSL* ssl, int sslError, int rc, const std::vector<SslError>& errors)
{
    SslError e = FirstError(errors);
    size_t shown = 0;
    switch (sslError) {
    case SSL_ERROR_SSL: {
        mxLog("mxSSL_read() SSL_ERROR_SSL");
        if (rc != 0) {
            if (!e.text.empty())
                mxLog("  mxSSL_read() SSL_ERROR_SSL Error(%s)", e.text.c_str());
            else
                mxLog("  mxSSL_read() SSL_ERROR_SSL Unknown Error(%d)", static_cast<int>(e.code));
            shown = 1;
            break;
        }
        int shutdown = SSL_get_shutdown(ssl);
        if ((shutdown & SSL_SENT_SHUTDOWN) && (shutdown & SSL_RECEIVED_SHUTDOWN))
            mxLog("mxSSL_read() SSL_SENT_SHUTDOWN and SSL_RECEIVED_SHUTDOWN");
        else if (shutdown & SSL_SENT_SHUTDOWN)
            mxLog("mxSSL_read() SSL_SENT_SHUTDOWN");
        else if (shutdown & SSL_RECEIVED_SHUTDOWN)
            mxLog("mxSSL_read() SSL_RECEIVED_SHUTDOWN");
        else
            mxLog("mxSSL_read() Returned 0");
        break;
    }
    case SSL_ERROR_WANT_X509_LOOKUP:
        mxLog("mxSSL_read() SSL_ERROR_WANT_X509_LOOKUP");
        break;
    case SSL_ERROR_SYSCALL:
        shown = LogSyscallFailure("mxSSL_read", "SSL_read", rc, errors);
        break;
    case SSL_ERROR_ZERO_RETURN:
        mxLog("mxSSL_read() SSL_ERROR_ZERO_RETURN, We lost our connection");
        break;
    default:
        if (!e.text.empty()) {
            mxLog("mxSSL_read() rc(%d) SSL_get_error(%d) Unknown Error(%s)", rc, sslError, e.text.c_str());
            mxLog("mxSSL_read() Unknown Error(%s)", e.text.c_str());
        } else {
            mxLog("mxSSL_read() rc(%d) SSL_get_error(%d) Unknown Error(%d)", rc, sslError,
                  static_cast<int>(e.code));
            mxLog("mxSSL_read() SSL_read() Unknown Error(%d)", static_cast<int>(e.code));
        }
        shown = 1;
        break;
    }
    LogRemainingErrors("mxSSL_read", errors, shown);
}

// A read failed: logged, with the upstream reason set. Under TLS 1.3 the
// switch judges our certificate after our handshake has ended, so an alert
// before its first response is its refusal of us, not a bad answer.
void FailRead(MX* mx, int sslError, int rc)
{
    MxUpstream& up = mx->upstream;
    std::vector<SslError> errors = TakeErrors();
    LogReadFailure(up.ssl, sslError, rc, errors);
    int alert = ReceivedTlsAlert(Codes(errors));
    if (alert < 0 || up.answered) {
        up.reason = MxReason::SslReadFailed;
        return;
    }
    if (RefusesClientCertificate(alert))
        mxLog("mxSSL_read() TLS alert %d (%s) before the switch's first response: the switch refused our client "
              "certificate (SSLCertificateFileName).",
              alert, TlsAlertName(alert).c_str());
    else
        mxLog("mxSSL_read() TLS alert %d (%s) before the switch's first response: the switch refused the "
              "connection.",
              alert, TlsAlertName(alert).c_str());
    if (std::optional<TlsFailureWords> words =
            TlsRefusalWords(*mx->mxcfg->host[up.hostIndex], DialledPort(up), alert))
        TellFailure(up, *words);
    up.reason = MxReason::RefusedByPeer;
}

bool WantsIo(int sslError)
{
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

// A write that failed before the switch's first response may have met its
// refusal: the connection was reset after the alert, which still waits to be
// read.
bool RefusalWaiting(MX* mx)
{
    MxUpstream& up = mx->upstream;
    ERR_clear_error();
    char byte = 0;
    int rc = SSL_read(up.ssl, &byte, 1);
    int sslError = SSL_get_error(up.ssl, rc);
    if (sslError == SSL_ERROR_NONE || WantsIo(sslError))
        return false;
    FailRead(mx, sslError, rc);
    return up.reason == MxReason::RefusedByPeer;
}

} // namespace

bool mxSslStart(MX* mx, const char* host)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    SeedRandom();
    return SetUpContext(mx) && CreateConnection(mx, host);
}

int mxSslHandshakeStep(MX* mx, const char* host, bool* wantsWrite)
{
    MxUpstream& up = mx->upstream;
    while (true) {
        ERR_clear_error();
        int rc = SSL_connect(up.ssl);
        if (rc == 1)
            return 1;
        int sslError = SSL_get_error(up.ssl, rc);
        if (WantsIo(sslError)) {
            *wantsWrite = sslError == SSL_ERROR_WANT_WRITE;
            return 0;
        }
        if (sslError == SSL_ERROR_NONE) {
            mxLog("mxTryConnect() SSL_ERROR_NONE");
            continue;
        }
        LogConnectFailure(mx, host, sslError, rc);
        return -1;
    }
}

void mxSslHandshakeTimedOut(MX* mx, const char* host)
{
    MxUpstream& up = mx->upstream;
    mxLog("mxTryConnect() Timeout in SSL_connect loop (%s)", host);
    TellFailure(up, TlsHandshakeTimedOutWords(host, DialledPort(up), mx->mxcfg->connectWait));
}

int mxSSL_write(MX* mx, MXTX* tx)
{
    MxUpstream& up = mx->upstream;
    const MXCFG& cfg = *mx->mxcfg;
    time_t deadline = tx->deadline;
    if (cfg.writeTimeout > 0) {
        time_t writeDeadline = time(nullptr) + cfg.writeTimeout;
        if (deadline == 0 || writeDeadline < deadline)
            deadline = writeDeadline;
    }

    const int total = kUpstreamHeaderSize + tx->dataLength;
    int written = 0;
    while (written < total && !DeadlineReached(deadline)) {
        if (mxSockShouldTerminate())
            return -3;
        ERR_clear_error();
        int rc = SSL_write(up.ssl, up.sendFrame + written, total - written);
        int sslError = SSL_get_error(up.ssl, rc);
        if (sslError == SSL_ERROR_NONE) {
            written += rc;
            if (written < total)
                mxLog("mxSSL_write() Data written so far (%d of %d)", written, total);
            continue;
        }
        if (WantsIo(sslError)) {
            AwaitSocket(up.socket, sslError, deadline);
            continue;
        }
        LogWriteFailure(sslError, rc, TakeErrors());
        tx->reason = up.reason = MxReason::WriteFailed;
        if (!up.answered && RefusalWaiting(mx))
            tx->reason = MxReason::RefusedByPeer;
        return -1;
    }
    if (written == total)
        return total;
    if (DeadlineReached(deadline)) {
        mxLog("mxSSL_write() Timeout Error, Wrote %d of %d bytes", written, total);
        tx->reason = up.reason = MxReason::Timeout;
    } else {
        mxLog("mxSSL_write() Failed to write full data buffer (%d of %d)", written, total);
        tx->reason = up.reason = MxReason::WriteFailed;
    }
    return -2;
}

int mxSslReadAvailable(MX* mx, char* buffer, int size)
{
    MxUpstream& up = mx->upstream;
    ERR_clear_error();
    int rc = SSL_read(up.ssl, buffer, size);
    int sslError = SSL_get_error(up.ssl, rc);
    if (sslError == SSL_ERROR_NONE)
        return rc;
    if (WantsIo(sslError))
        return 0;
    FailRead(mx, sslError, rc);
    return -1;
}

bool mxSslPending(MX* mx)
{
    return mx->upstream.open() && mx->upstream.ssl && SSL_pending(mx->upstream.ssl) > 0;
}
