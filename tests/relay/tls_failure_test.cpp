/*
 * Checks the text built from TLS handshake failures. A TlsHandshakeOutcome holds the SSL error
 * kind, the queued OpenSSL error codes and the certificate verify result. TlsHandshakeFailureWords
 * turns it into a reason, host:port plus a finding, and a sentence that begins with "The switch at
 * " and the reason. Outcomes with nothing an operator can act on give no words. Timeouts and
 * alerts received after the handshake have their own builders.
 */
#include "relay/tls_failure.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Packs an SSL-library reason into an error code of the kind OpenSSL queues.
unsigned long SslReason(int reason)
{
    return ERR_PACK(ERR_LIB_SSL, 0, reason);
}

unsigned long Alert(int alert)
{
    // OpenSSL reports a received alert as SSL_AD_REASON_OFFSET plus the alert number.
    return SslReason(SSL_AD_REASON_OFFSET + alert);
}

// Every way OpenSSL reports a failure an operator can act on, and the
// clause the status text takes from it (empty: no words, OpenSSL's lines
// stand alone).
TEST(TlsFailureTest, HandshakeFailuresInPlainWords)
{
    // Three findings shared by several cases below.
    const std::string oldVersion = "offers only TLS 1.0 or 1.1";
    const std::string noCipher = "shares no TLS cipher with Corvane";
    const std::string closed = "closed the connection during the TLS handshake";
    // One outcome and the finding it should produce; an empty finding means no words are expected.
    struct Case {
        TlsHandshakeOutcome outcome;
        std::string finding;
    } cases[] = {
        {{SSL_ERROR_SSL, {Alert(SSL_AD_PROTOCOL_VERSION)}, X509_V_OK}, oldVersion},
        {{SSL_ERROR_SSL, {SslReason(SSL_R_UNSUPPORTED_PROTOCOL)}, X509_V_OK}, oldVersion},
        {{SSL_ERROR_SSL, {SslReason(SSL_R_VERSION_TOO_LOW)}, X509_V_OK}, oldVersion},
        {{SSL_ERROR_SSL, {SslReason(SSL_R_WRONG_VERSION_NUMBER)}, X509_V_OK}, oldVersion},
        {{SSL_ERROR_SSL, {Alert(SSL_AD_HANDSHAKE_FAILURE)}, X509_V_OK}, noCipher},
        {{SSL_ERROR_SSL, {SslReason(SSL_R_NO_CIPHERS_AVAILABLE)}, X509_V_OK}, noCipher},
        {{SSL_ERROR_SYSCALL, {}, X509_V_OK}, closed},
        {{SSL_ERROR_ZERO_RETURN, {}, X509_V_OK}, closed},
        {{SSL_ERROR_SSL, {SslReason(SSL_R_UNEXPECTED_EOF_WHILE_READING)}, X509_V_OK}, closed},
        {{SSL_ERROR_SSL, {SslReason(SSL_R_CERTIFICATE_VERIFY_FAILED)}, X509_V_ERR_CERT_HAS_EXPIRED},
         "presented a certificate that Corvane does not accept (certificate has expired)"},
        {{SSL_ERROR_SSL, {Alert(SSL_AD_UNKNOWN_CA)}, X509_V_OK},
         "did not accept Corvane's client certificate (TLS alert: unknown CA)"},
        {{SSL_ERROR_SSL, {Alert(SSL_AD_INTERNAL_ERROR)}, X509_V_OK}, ""},
        {{SSL_ERROR_SSL, {}, X509_V_OK}, ""},
    };
    for (const Case& c : cases) {
        std::optional<TlsFailureWords> words = TlsHandshakeFailureWords("switch.example", 6001, c.outcome);
        // The expected reason is the host:port followed by the finding.
        EXPECT_EQ(words ? words->reason : "", c.finding.empty() ? "" : "switch.example:6001 " + c.finding);
        if (words) {
            // rfind at position 0 checks that the sentence begins with "The switch at " and the
            // reason.
            EXPECT_EQ(words->sentence.rfind("The switch at " + words->reason, 0), 0u) << words->sentence;
        }
    }
}

TEST(TlsFailureTest, OldVersionSentenceNamesWhatCorvaneNeeds)
{
    // A protocol-version alert yields the old-version sentence, which also states the required TLS
    // version.
    std::optional<TlsFailureWords> words =
        TlsHandshakeFailureWords("192.0.2.10", 6001, {SSL_ERROR_SSL, {Alert(SSL_AD_PROTOCOL_VERSION)}, X509_V_OK});
    ASSERT_TRUE(words);
    EXPECT_EQ(words->sentence, "The switch at 192.0.2.10:6001 offers only TLS 1.0 or 1.1; Corvane needs TLS 1.2 or "
                               "later; ask the switch operator.");
}

TEST(TlsFailureTest, TimeOutAndRefusalAfterTheHandshake)
{
    // The timeout sentence gives the limit in seconds and points to the port.
    EXPECT_EQ(TlsHandshakeTimedOutWords("192.0.2.10", 6001, 6).sentence,
              "The switch at 192.0.2.10:6001 did not finish the TLS handshake within 6 seconds; check that the "
              "port is the switch's TLS port.");
    std::optional<TlsFailureWords> refused = TlsRefusalWords("192.0.2.10", 6001, SSL_AD_CERTIFICATE_REQUIRED);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "192.0.2.10:6001 did not accept Corvane's client certificate (TLS alert: certificate "
                               "required)");
    // An internal-error alert gives no words.
    EXPECT_FALSE(TlsRefusalWords("192.0.2.10", 6001, SSL_AD_INTERNAL_ERROR));
}

} // namespace
