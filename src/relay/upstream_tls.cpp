#include "relay/upstream_tls.h"

#include "relay/mx_thread.h"
#include "base/net_log.h"

#include <algorithm>
#include <fstream>
#include <iterator>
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

bool DeadlineReached(time_t deadline)
{
    return deadline != 0 && time(nullptr) >= deadline;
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
void LogUnusableFile(const char* what, const std::string& path, const std::vector<SslError>& errors)
{
    std::string reason = FirstError(errors).text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        reason = std::strerror(errno);
    else
        ::close(fd);
    mxLog("mxTryConnect() Cannot use the %s file '%s': %s", what, path.c_str(), reason.c_str());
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

    if (SSL_CTX_use_certificate_file(up.sslContext, certFile, SSL_FILETYPE_PEM) != 1) {
        std::vector<SslError> errors = TakeErrors();
        mxLog("mxTryConnect() Error in SSL_CTX_use_certificate_file()");
        mxLog("   Error(%s)", FirstError(errors).text.c_str());
        LogUnusableFile("certificate", certFile, errors);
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
        LogUnusableFile("private key", certFile, errors);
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
        LogUnusableFile("CA", caFile, errors);
        return false;
    }
    SSL_CTX_set_verify(up.sslContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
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

// Logs a failed handshake step.
void LogConnectFailure(int sslError, int rc)
{
    switch (sslError) {
    case SSL_ERROR_SSL: {
        std::vector<SslError> errors = TakeErrors();
        SslError e = FirstError(errors);
        mxLog("mxTryConnect() SSL_connect Error(%lu) SSL_ERROR_SSL, Lib(%d), Func(%d), Reason(%d)", e.code,
              e.lib, e.func, e.reason);
        mxLog("mxTryConnect(1) SSL_connect Error(%s)", e.text.c_str());
        if (e.lib == ERR_LIB_SSL && e.reason == SSL_R_CERTIFICATE_VERIFY_FAILED && LocalYear() < 2003)
            mxLog("mxTryConnect(1) Possible cause of SSL connect failure is that computer clock is too far "
                  "out of sync");
        break;
    }
    case SSL_ERROR_WANT_X509_LOOKUP:
        mxLog("mxTryConnect() SSL_ERROR_WANT_X509_LOOKUP");
        break;
    case SSL_ERROR_SYSCALL: {
        mxLog("mxTryConnect() SSL_ERROR_SYSCALL");
        SslError e = FirstError(TakeErrors());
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
    }
    case SSL_ERROR_ZERO_RETURN:
        mxLog("mxTryConnect() SSL_ERROR_ZERO_RETURN, We lost our connection");
        break;
    default: {
        SslError e = FirstError(TakeErrors());
        mxLog("mxTryConnect() Default SSL_connect Error(%lu), Lib(%d), Func(%d), Reason(%d)", e.code, e.lib,
              e.func, e.reason);
        mxLog("mxTryConnect() Unknown Error(%s)", e.text.c_str());
        break;
    }
    }
}

// Logs the SYSCALL lines shared by reads and writes; prefix is "mxSSL_read"
// or "mxSSL_write", call "SSL_read" or "SSL_write".
void LogSyscallFailure(const char* prefix, const char* call, int rc)
{
    mxLog("%s() SSL_ERROR_SYSCALL", prefix);
    SslError e = FirstError(TakeErrors());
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
}

void LogWriteFailure(int sslError, int rc)
{
    switch (sslError) {
    case SSL_ERROR_SSL: {
        SslError e = FirstError(TakeErrors());
        if (!e.text.empty())
            mxLog("  mxSSL_write(1) Error SSL_ERROR_SSL (%s)", e.text.c_str());
        else
            mxLog("  mxSSL_write(1) Error SSL_ERROR_SSL");
        break;
    }
    case SSL_ERROR_WANT_X509_LOOKUP:
        mxLog("mxSSL_write() SSL_ERROR_WANT_X509_LOOKUP");
        break;
    case SSL_ERROR_SYSCALL:
        LogSyscallFailure("mxSSL_write", "SSL_write", rc);
        break;
    case SSL_ERROR_ZERO_RETURN:
        mxLog("mxSSL_write() SSL_ERROR_ZERO_RETURN, We lost our connection");
        break;
    default: {
        SslError e = FirstError(TakeErrors());
        if (!e.text.empty())
            mxLog("  mxSSL_write() Unknown Error(%s)", e.text.c_str());
        else
            mxLog("  mxSSL_write() SSL_write() Unknown Error(%d)", sslError);
        break;
    }
    }
}

void LogReadFailure(SSL* ssl, int sslError, int rc)
{
    switch (sslError) {
    case SSL_ERROR_SSL: {
        mxLog("mxSSL_read() SSL_ERROR_SSL");
        if (rc != 0) {
            SslError e = FirstError(TakeErrors());
            if (!e.text.empty())
                mxLog("  mxSSL_read() SSL_ERROR_SSL Error(%s)", e.text.c_str());
            else
                mxLog("  mxSSL_read() SSL_ERROR_SSL Unknown Error(%d)", static_cast<int>(e.code));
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
        ERR_clear_error();
        break;
    }
    case SSL_ERROR_WANT_X509_LOOKUP:
        mxLog("mxSSL_read() SSL_ERROR_WANT_X509_LOOKUP");
        break;
    case SSL_ERROR_SYSCALL:
        LogSyscallFailure("mxSSL_read", "SSL_read", rc);
        break;
    case SSL_ERROR_ZERO_RETURN:
        mxLog("mxSSL_read() SSL_ERROR_ZERO_RETURN, We lost our connection");
        break;
    default: {
        SslError e = FirstError(TakeErrors());
        if (!e.text.empty()) {
            mxLog("mxSSL_read() rc(%d) SSL_get_error(%d) Unknown Error(%s)", rc, sslError, e.text.c_str());
            mxLog("mxSSL_read() Unknown Error(%s)", e.text.c_str());
        } else {
            mxLog("mxSSL_read() rc(%d) SSL_get_error(%d) Unknown Error(%d)", rc, sslError,
                  static_cast<int>(e.code));
            mxLog("mxSSL_read() SSL_read() Unknown Error(%d)", static_cast<int>(e.code));
        }
        break;
    }
    }
}

bool WantsIo(int sslError)
{
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

} // namespace

int mxSslConnect(MX* mx, const char* host, time_t deadline)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    SeedRandom();
    if (!SetUpContext(mx) || !CreateConnection(mx, host))
        return 0;

    MxUpstream& up = mx->upstream;
    if (DeadlineReached(deadline))
        mxLog("mxTryConnect() Timeout before SSL_connect (%s)", host);
    while (true) {
        if (DeadlineReached(deadline)) {
            mxLog("mxTryConnect() Timeout in SSL_connect loop (%s)", host);
            return 0;
        }
        if (mxSockShouldTerminate())
            return -3;
        int rc = SSL_connect(up.ssl);
        if (rc == 1)
            return 1;
        int sslError = SSL_get_error(up.ssl, rc);
        if (WantsIo(sslError)) {
            AwaitSocket(up.socket, sslError, deadline);
            continue;
        }
        if (sslError == SSL_ERROR_NONE) {
            mxLog("mxTryConnect() SSL_ERROR_NONE");
            continue;
        }
        LogConnectFailure(sslError, rc);
        return 0;
    }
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
        LogWriteFailure(sslError, rc);
        tx->reason = up.reason = MxReason::WriteFailed;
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

int mxSSL_read(MX* mx, char* buffer, int size)
{
    MxUpstream& up = mx->upstream;
    int overall = mx->mxcfg->overallTimeout;
    time_t deadline = overall > 0 ? time(nullptr) + overall : 0;

    int got = 0;
    while (got < size && !DeadlineReached(deadline)) {
        if (mxSockShouldTerminate()) {
            up.reason = MxReason::SslReadFailed;
            return -3;
        }
        ERR_clear_error();
        int rc = SSL_read(up.ssl, buffer + got, size - got);
        int sslError = SSL_get_error(up.ssl, rc);
        if (sslError == SSL_ERROR_NONE) {
            got += rc;
            if (got < size)
                mxLog("mxSSL_read() Data read so far (%d of %d)", got, size);
            continue;
        }
        if (WantsIo(sslError)) {
            AwaitSocket(up.socket, sslError, deadline);
            continue;
        }
        LogReadFailure(up.ssl, sslError, rc);
        up.reason = MxReason::SslReadFailed;
        return -1;
    }
    if (got == size)
        return size;
    if (DeadlineReached(deadline)) {
        mxLog("mxSSL_read() Timeout Error, Read %d of %d bytes", got, size);
        up.reason = MxReason::Timeout;
    } else {
        mxLog("mxSSL_read() Failed to read full data buffer (%d of %d)", got, size);
        up.reason = MxReason::SslReadFailed;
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
    LogReadFailure(up.ssl, sslError, rc);
    up.reason = MxReason::SslReadFailed;
    return -1;
}

bool mxSslPending(MX* mx)
{
    return mx->upstream.ssl && SSL_pending(mx->upstream.ssl) > 0;
}
