#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Certificates that have ended or end soon. The check command reports them
// and the relay logs them when it sets up TLS; both word them the same.

// A certificate that ends within this many days is worth a warning.
constexpr int kCertificateWarningDays = 30;

struct CertificateDateNote {
    std::string setting;      // the setting naming the file
    std::string certificate;  // "the client certificate" or "a CA certificate"
    std::string endDate;      // YYYY-MM-DD (UTC, as certificates count)
    int daysLeft = 0;         // from today's date to endDate
    bool expired = false;

    // "SSLCertificateFileName: the client certificate expired on 2026-01-31."
    std::string Sentence() const;
};

// The client certificate of a PEM file (its first certificate).
std::vector<CertificateDateNote> ClientCertificateDateNotes(const std::string& path, time_t now);

// When the client certificate of a PEM file ends; none when the file holds
// no readable certificate.
std::optional<time_t> ClientCertificateEnd(const std::string& path);

// Every certificate of a CA file.
std::vector<CertificateDateNote> CaCertificateDateNotes(const std::string& path, time_t now);
