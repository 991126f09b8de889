#pragma once
#include <optional>
#include <string>
#include <vector>

// Plain words for a TLS connection to the switch that failed, for an
// operator who does not read OpenSSL's error codes: a sentence for the logs
// and the same finding as a short clause for the status text.

struct TlsFailureWords {
    // "The switch at 192.0.2.10:6001 offers only TLS 1.0 or 1.1; Corvane
    // needs TLS 1.2 or later; ask the switch operator."
    std::string sentence;
    // "192.0.2.10:6001 offers only TLS 1.0 or 1.1"
    std::string reason;
};

// What OpenSSL reported of a failed handshake.
struct TlsHandshakeOutcome {
    int sslError = 0;                   // SSL_get_error's code
    std::vector<unsigned long> errors;  // the error queue, oldest first
    long verifyResult = 0;              // SSL_get_verify_result; 0 is X509_V_OK
};

// The words for a handshake with host:port that failed; none when the
// failure is nothing an operator can act on (OpenSSL's own lines tell it).
std::optional<TlsFailureWords> TlsHandshakeFailureWords(const std::string& host, int port,
                                                        const TlsHandshakeOutcome& outcome);

// The switch refused the connection with a TLS alert after the handshake
// (under TLS 1.3 it judges our certificate then); none for an alert that is
// not about our certificate.
std::optional<TlsFailureWords> TlsRefusalWords(const std::string& host, int port, int alert);

// The handshake did not end within its time.
TlsFailureWords TlsHandshakeTimedOutWords(const std::string& host, int port, int seconds);

// The TLS alert the switch sent, as the error queue records it, or -1.
int ReceivedTlsAlert(const std::vector<unsigned long>& errors);

// The alerts a server sends when it does not accept a client certificate.
bool RefusesClientCertificate(int alert);

// "unknown CA", "certificate required".
std::string TlsAlertName(int alert);
