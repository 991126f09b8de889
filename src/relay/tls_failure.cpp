/*
 * Reads a failed TLS handshake with a switch from OpenSSL's error queue, received alert and verify
 * result, and turns it into a log sentence and a status clause. TlsHandshakeFailureWords tries its
 * findings in a fixed order, and the first match wins: a rejected server certificate, a refused
 * client certificate, too old a protocol, no shared cipher, then a connection closed
 * mid-handshake. Anything else gets no words. The alert comes from ReceivedTlsAlert, and Words
 * builds both texts from the same host:port and finding.
 */
#include "relay/tls_failure.h"

#include "base/format_text.h"
#include "relay/start_failure.h"

#include <algorithm>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// "The switch at " + where + " " + finding + advice + "." and its clause.
TlsFailureWords Words(const std::string& host, int port, const std::string& finding, const std::string& advice)
{
    const std::string where = FormatText("%s:%d", host.c_str(), port);
    return {"The switch at " + where + " " + finding + advice + ".", where + " " + finding};
}

bool HasSslReason(const std::vector<unsigned long>& errors, std::initializer_list<int> reasons)
{
    return std::any_of(errors.begin(), errors.end(), [&](unsigned long code) {
        // Only entries of the SSL library count, because a reason number of another library can
        // equal an SSL reason number.
        return ERR_GET_LIB(code) == ERR_LIB_SSL &&
               std::find(reasons.begin(), reasons.end(), ERR_GET_REASON(code)) != reasons.end();
    });
}

// The server answered our TLS 1.2 minimum with a protocol_version alert, or
// spoke an older version than we allow.
bool OffersOnlyOldVersion(const std::vector<unsigned long>& errors, int alert)
{
    // Either sign is enough: the alert the peer sent, or a version reason recorded on this side.
    return alert == SSL_AD_PROTOCOL_VERSION ||
           HasSslReason(errors, {SSL_R_UNSUPPORTED_PROTOCOL, SSL_R_VERSION_TOO_LOW, SSL_R_WRONG_VERSION_NUMBER});
}

// A handshake_failure alert is what a server sends when none of our cipher
// suites is among its own.
bool SharesNoCipher(const std::vector<unsigned long>& errors, int alert)
{
    // An insufficient_security alert is counted the same as handshake_failure.
    return alert == SSL_AD_HANDSHAKE_FAILURE || alert == SSL_AD_INSUFFICIENT_SECURITY ||
           HasSslReason(errors, {SSL_R_NO_CIPHERS_AVAILABLE, SSL_R_NO_SHARED_CIPHER, SSL_R_WRONG_CIPHER_RETURNED});
}

bool ClosedDuringHandshake(const TlsHandshakeOutcome& outcome)
{
    // Both SSL_get_error codes mean the transport ended; the unexpected-EOF reason catches the
    // same end when only the queue records it.
    return outcome.sslError == SSL_ERROR_SYSCALL || outcome.sslError == SSL_ERROR_ZERO_RETURN ||
           HasSslReason(outcome.errors, {SSL_R_UNEXPECTED_EOF_WHILE_READING});
}

TlsFailureWords ClientCertificateRefused(const std::string& host, int port, int alert)
{
    return Words(host, port, "did not accept Corvane's client certificate (TLS alert: " + TlsAlertName(alert) + ")",
                 "; check SSLCertificateFileName, or ask the switch operator which authority it trusts");
}

} // namespace

std::optional<TlsFailureWords> TlsHandshakeFailureWords(const std::string& host, int port,
                                                        const TlsHandshakeOutcome& outcome)
{
    const int alert = ReceivedTlsAlert(outcome.errors);
    // A non-OK verify result alone is not enough, because the queue must also show that
    // verification failed the handshake. Otherwise the failure falls through to the later checks.
    if (outcome.verifyResult != X509_V_OK && HasSslReason(outcome.errors, {SSL_R_CERTIFICATE_VERIFY_FAILED}))
        return Words(host, port,
                     FormatText("presented a certificate that Corvane does not accept (%s)",
                                X509_verify_cert_error_string(outcome.verifyResult)),
                     "");
    // The order settles overlaps: a certificate alert is told as a refusal even when the queue
    // also holds a version or cipher reason.
    if (RefusesClientCertificate(alert))
        return ClientCertificateRefused(host, port, alert);
    if (OffersOnlyOldVersion(outcome.errors, alert))
        return Words(host, port, "offers only TLS 1.0 or 1.1",
                     "; Corvane needs TLS 1.2 or later; ask the switch operator");
    if (SharesNoCipher(outcome.errors, alert))
        return Words(host, port, "shares no TLS cipher with Corvane", "; ask the switch operator");
    if (ClosedDuringHandshake(outcome))
        return Words(host, port, "closed the connection during the TLS handshake",
                     "; check that the port is the switch's TLS port, or ask the switch operator");
    // Nothing an operator can act on, so the caller shows no words of its own.
    return std::nullopt;
}

std::optional<TlsFailureWords> TlsRefusalWords(const std::string& host, int port, int alert)
{
    // After the handshake only the alert is known; any alert that is not about the certificate, -1
    // included, yields nothing.
    if (!RefusesClientCertificate(alert))
        return std::nullopt;
    return ClientCertificateRefused(host, port, alert);
}

TlsFailureWords TlsHandshakeTimedOutWords(const std::string& host, int port, int seconds)
{
    return Words(host, port, "did not finish the TLS handshake within " + SecondsText(seconds),
                 "; check that the port is the switch's TLS port");
}

int ReceivedTlsAlert(const std::vector<unsigned long>& errors)
{
    for (unsigned long code : errors) {
        int reason = ERR_GET_REASON(code);
        // In the SSL library an alert is recorded as SSL_AD_REASON_OFFSET plus its number, and the
        // range keeps to one byte of alert numbers. The first such entry in the queue wins, and -1
        // means none was found.
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256)
            return reason - SSL_AD_REASON_OFFSET;
    }
    return -1;
}

bool RefusesClientCertificate(int alert)
{
    switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED:
        return true;
    default:
        return false;
    }
}

std::string TlsAlertName(int alert)
{
    // Newer than the library's own table of names.
    if (alert == SSL_AD_CERTIFICATE_REQUIRED)
        return "certificate required";
    // Every other value, -1 included, takes the library's long description.
    return SSL_alert_desc_string_long(alert);
}
