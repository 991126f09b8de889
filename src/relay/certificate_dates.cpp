/*
 * Reads certificates from PEM files and reports those that have ended, or end within
 * kCertificateWarningDays, as notes a person can read. NotesOfFile opens the file, reads
 * certificates in file order up to a limit and keeps a note for each that NoteFor accepts. The
 * client file is read for its first certificate only, the CA file for all of them. Sentence turns
 * a note into text naming the setting, and ClientCertificateEnd gives the client certificate's end
 * as a time_t instead of a note.
 */
#include "relay/certificate_dates.h"

#include <cstdio>
#include <cstdint>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

constexpr long kSecondsPerDay = 24 * 3600;

// Days since 1970-01-01 of a UTC calendar date.
long DayNumber(tm date)
{
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    // Zeroing the time of day puts timegm on midnight, so the division gives whole days:
    // 1970-01-02 at any hour gives 86400 / 86400 = 1.
    return static_cast<long>(timegm(&date) / kSecondsPerDay);
}

// A note when the certificate has ended or ends within the warning days.
bool NoteFor(X509* cert, time_t now, CertificateDateNote& note)
{
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    tm end{};
    if (!notAfter || ASN1_TIME_to_tm(notAfter, &end) != 1)
        return false;
    tm today{};
    gmtime_r(&now, &today);
    // Counted in UTC calendar days, not elapsed time, so a certificate ending any time tomorrow
    // gives 1.
    note.daysLeft = static_cast<int>(DayNumber(end) - DayNumber(today));
    // The exact moment decides expiry, so daysLeft can be 0 while not expired when the end is
    // later today.
    note.expired = X509_cmp_time(notAfter, &now) <= 0;
    // A certificate that has not ended gets a note only when daysLeft is at most
    // kCertificateWarningDays.
    if (!note.expired && note.daysLeft > kCertificateWarningDays)
        return false;
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &end);
    note.endDate = date;
    return true;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Up to limit certificates of a PEM file, in file order; none when it cannot
// be read (the TLS set-up and the settings checks say so).
std::vector<CertificateDateNote> NotesOfFile(const std::string& path, size_t limit, const char* setting,
                                             const char* certificate, time_t now)
{
    std::vector<CertificateDateNote> notes;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file)
        return notes;
    // A limit of 1 reads only the first certificate; SIZE_MAX reads until PEM_read_X509 finds no
    // more.
    for (size_t read = 0; read < limit; ++read) {
        X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
        if (!cert)
            break;
        CertificateDateNote note;
        note.setting = setting;
        note.certificate = certificate;
        if (NoteFor(cert, now, note))
            notes.push_back(note);
        // Each certificate is freed whether or not it gave a note.
        X509_free(cert);
    }
    // The end of the file, or a key block, leaves a harmless error behind.
    ERR_clear_error();
    return notes;
}

} // namespace

std::string CertificateDateNote::Sentence() const
{
    if (expired)
        return setting + ": " + certificate + " expired on " + endDate + ".";
    // daysLeft 0 gives "today", 1 gives "in 1 day", 5 gives "in 5 days".
    std::string when = daysLeft == 0   ? "today"
                       : daysLeft == 1 ? "in 1 day"
                                       : "in " + std::to_string(daysLeft) + " days";
    return setting + ": " + certificate + " expires on " + endDate + " (" + when + ").";
}

std::vector<CertificateDateNote> ClientCertificateDateNotes(const std::string& path, time_t now)
{
    return NotesOfFile(path, 1, "SSLCertificateFileName", "the client certificate", now);
}

std::vector<CertificateDateNote> CaCertificateDateNotes(const std::string& path, time_t now)
{
    return NotesOfFile(path, SIZE_MAX, "SSLCAFileName", "a CA certificate", now);
}

std::optional<time_t> ClientCertificateEnd(const std::string& path)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file)
        return std::nullopt;
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    ERR_clear_error();
    tm end{};
    // An unreadable first certificate or an end time ASN1_TIME_to_tm cannot convert gives nullopt,
    // as does a file that cannot be opened.
    if (!cert || ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &end) != 1)
        return std::nullopt;
    // timegm reads the converted end as UTC, matching how DayNumber counts days.
    return timegm(&end);
}
