/*
 * Checks the certificate date helpers against certificates written on the fly.
 * ClientCertificateDateNotes and CaCertificateDateNotes take a PEM file and a current time and
 * return notes about certificates that have ended or end soon. ClientCertificateEnd reads the
 * exact end time. Each case writes a fresh certificate to one path under a temporary home, then
 * compares the note's sentence and expired flag with the case. Unreadable paths must yield no
 * notes and no end time.
 */
#include "relay/certificate_dates.h"

#include "test_certs.h"
#include "test_env.h"

#include <gtest/gtest.h>

TEST(CertificateDatesTest, EndedAndEndingCertificatesAreNamed)
{
    TestHome home;
    TestCerts certs = MakeTestCerts(home.path());
    // validSeconds sets the certificate's end relative to now, so -kSecondsPerDay is one that
    // ended a day ago. A client certificate ending in 10 days is noted but one ending in 31 days
    // is not, and a CA file ending in 200 days is not.
    struct Case {
        long validSeconds;
        bool caFile;
        std::string sentence;  // with DATE for the end date; empty: no note
    } cases[] = {
        {10 * kSecondsPerDay, false, "SSLCertificateFileName: the client certificate expires on DATE (in 10 days)."},
        {-kSecondsPerDay, false, "SSLCertificateFileName: the client certificate expired on DATE."},
        {31 * kSecondsPerDay, false, ""},
        {10 * kSecondsPerDay, true, "SSLCAFileName: a CA certificate expires on DATE (in 10 days)."},
        {-kSecondsPerDay, true, "SSLCAFileName: a CA certificate expired on DATE."},
        {200 * kSecondsPerDay, true, ""},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same file, so a note can only come from the certificate
        // written in this pass.
        std::string file = home.path() + "/dated.pem";
        if (c.caFile)
            MakeCaFile(file, c.validSeconds);
        else
            MakeClientCertificate(certs, file, c.validSeconds);
        // now is read after the file is written, and serves both as the notes' reference time and
        // for the expected date in the sentence.
        time_t now = time(nullptr);
        std::vector<CertificateDateNote> notes =
            c.caFile ? CaCertificateDateNotes(file, now) : ClientCertificateDateNotes(file, now);
        std::string label = std::to_string(c.validSeconds) + (c.caFile ? " CA" : " client");
        if (c.sentence.empty()) {
            EXPECT_TRUE(notes.empty()) << label;
            continue;
        }
        ASSERT_EQ(notes.size(), 1u) << label;
        std::string expected = c.sentence;
        // DATE becomes the UTC date of now plus the lifetime, so the 10-day cases expect the date
        // ten days from now.
        expected.replace(expected.find("DATE"), 4, UtcDate(now + c.validSeconds));
        EXPECT_EQ(notes[0].Sentence(), expected) << label;
        EXPECT_EQ(notes[0].expired, c.validSeconds < 0) << label;
    }
}

TEST(CertificateDatesTest, UnreadableFileHasNoNotes)
{
    TestHome home;
    EXPECT_TRUE(ClientCertificateDateNotes(home.path() + "/missing.pem", time(nullptr)).empty());
    // A directory given as the CA file is another input that cannot be read as certificates.
    EXPECT_TRUE(CaCertificateDateNotes(home.path(), time(nullptr)).empty());
}

// The end date exactly, for the metrics: to the second the certificate says.
TEST(CertificateDatesTest, ClientCertificateEndIsItsNotAfter)
{
    TestHome home;
    TestCerts certs = MakeTestCerts(home.path());
    // The lifetimes lie a day behind, an hour ahead and 400 days ahead, so the end must be read
    // exactly on either side of now.
    for (long validSeconds : {-kSecondsPerDay, 3600L, 400 * kSecondsPerDay}) {
        // before and after bracket the certificate's creation, so its end must lie between
        // before+validSeconds and after+validSeconds; with 3600 and both reads at 1000, the end
        // must be exactly 4600.
        const time_t before = time(nullptr);
        const std::string file = MakeClientCertificate(certs, home.path() + "/dated.pem", validSeconds);
        const time_t after = time(nullptr);
        std::optional<time_t> end = ClientCertificateEnd(file);
        ASSERT_TRUE(end) << validSeconds;
        EXPECT_GE(*end, before + validSeconds) << validSeconds;
        EXPECT_LE(*end, after + validSeconds) << validSeconds;
    }
    EXPECT_FALSE(ClientCertificateEnd(home.path() + "/missing.pem"));
    EXPECT_FALSE(ClientCertificateEnd(home.path()));
}
