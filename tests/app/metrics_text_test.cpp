/*
 * Checks that MetricsText writes a MetricsSnapshot in the Prometheus text exposition format. A
 * small parser reads the output back line by line into samples, family types and the families that
 * had a HELP line, and it notes any line out of place. Sample() fills a snapshot with known
 * figures, including a host name that needs escaping. The tests compare the parsed samples, the
 * set of families and the sample count against those figures, then check that a snapshot without a
 * certificate expiry leaves that family out entirely.
 */
#include "app/metrics_text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// What Parse read back; problems collects every line that broke the rules, so a test can fail
// showing the first of them.
struct Parsed {
    std::map<std::string, std::string> samples;  // name{labels} -> value
    std::map<std::string, std::string> types;    // family -> type
    std::set<std::string> helped;
    std::vector<std::string> problems;
};

// The family of a sample: its name less the histogram's suffixes.
std::string FamilyOf(const std::string& name)
{
    // Suffixes are stripped only from names containing "duration", so counters such as
    // ..._claims_total keep their names, while ..._claim_duration_seconds_bucket becomes
    // ..._claim_duration_seconds, the name its TYPE line carries.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
            name.find("duration") != std::string::npos)
            return name.substr(0, name.size() - s.size());
    }
    return name;
}

// Every line is a HELP, a TYPE, or a sample of a family whose HELP and TYPE
// came before it.
Parsed Parse(const std::string& text)
{
    Parsed parsed;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, name, rest;
        words >> first;
        // For comment lines, HELP only marks the family as described, TYPE keeps the text after
        // the name minus its leading space, and any other kind of comment is a problem.
        if (first == "#") {
            std::string kind;
            words >> kind >> name;
            std::getline(words, rest);
            if (kind == "HELP")
                parsed.helped.insert(name);
            else if (kind == "TYPE")
                parsed.types[name] = rest.substr(1);
            else
                parsed.problems.push_back("comment: " + line);
            continue;
        }
        // The value is taken after the last space, so label values holding spaces stay in the key;
        // a blank line has no space, becomes an empty key with no family, and is reported as a
        // problem.
        const size_t space = line.rfind(' ');
        const std::string key = line.substr(0, space);
        const std::string family = FamilyOf(key.substr(0, key.find('{')));
        // The HELP and TYPE must already have been read, so a sample printed before its family's
        // header fails even if the header follows later.
        if (!parsed.helped.count(family) || !parsed.types.count(family))
            parsed.problems.push_back("no HELP or TYPE before: " + line);
        // emplace leaves an existing key untouched and returns false, so a repeated
        // name-and-labels pair is reported instead of overwriting the first value.
        if (!parsed.samples.emplace(key, line.substr(space + 1)).second)
            parsed.problems.push_back("twice: " + line);
    }
    return parsed;
}

MetricsSnapshot Sample()
{
    MetricsSnapshot snapshot;
    // claims is indexed by source, then outcome; only two cells are set, and the test expects
    // every other combination still printed, with 0.
    snapshot.claims.claims[static_cast<int>(ClaimSource::Socket)][static_cast<int>(ClaimOutcome::Answered)] = 7;
    snapshot.claims.claims[static_cast<int>(ClaimSource::File)][static_cast<int>(ClaimOutcome::Local)] = 2;
    snapshot.claims.localReplies[2] = 2;  // TUQ07
    // durationBuckets hold counts per bucket, with index kDurationBounds.size() past the last
    // bound; the text is cumulative, so 3, then 4, then 2 give 3 up to le="0.5", 7 from le="1", 9
    // at +Inf, and a count of 9.
    snapshot.claims.durationBuckets[0] = 3;
    snapshot.claims.durationBuckets[4] = 4;
    snapshot.claims.durationBuckets[kDurationBounds.size()] = 2;
    snapshot.claims.durationSumSeconds = 1234.5;
    snapshot.claims.inboundConnections = 5;
    snapshot.claims.refusedConnections = 11;
    snapshot.upstreams = {{"claims.example", true}, {"back\"up\\2\nx", false}};
    snapshot.upstreamChanges = 3;
    snapshot.switchReachable = false;
    snapshot.dataSourceOpen = true;
    snapshot.journalErrors = 1;
    snapshot.clientCertificateExpiry = 1798761600;
    return snapshot;
}

} // namespace

TEST(MetricsText, EveryFigureIsASampleOfItsFamily)
{
    const Parsed parsed = Parse(MetricsText(Sample()));
    // gtest evaluates the streamed message only when the expectation fails, so front() is reached
    // only when problems is non-empty.
    EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    const std::map<std::string, std::string> types{
        {"corvane_claims_total", "counter"},
        {"corvane_local_replies_total", "counter"},
        {"corvane_claim_duration_seconds", "histogram"},
        {"corvane_upstream_up", "gauge"},
        {"corvane_upstream_changes_total", "counter"},
        {"corvane_switch_reachable", "gauge"},
        {"corvane_inbound_connections", "gauge"},
        {"corvane_refused_connections_total", "counter"},
        {"corvane_data_source_open", "gauge"},
        {"corvane_journal_errors_total", "counter"},
        {"corvane_client_certificate_expiry_timestamp_seconds", "gauge"},
    };
    // Comparing the whole map also proves that no extra family was written.
    EXPECT_EQ(parsed.types, types);
    const struct {
        const char* sample;
        const char* value;
    } cases[] = {
        {"corvane_claims_total{source=\"socket\",outcome=\"answered\"}", "7"},
        {"corvane_claims_total{source=\"file\",outcome=\"local\"}", "2"},
        {"corvane_claims_total{source=\"serial\",outcome=\"unknown\"}", "0"},
        {"corvane_local_replies_total{code=\"TUQ07\"}", "2"},
        {"corvane_local_replies_total{code=\"TUQ02\"}", "0"},
        {"corvane_claim_duration_seconds_bucket{le=\"0.05\"}", "3"},
        {"corvane_claim_duration_seconds_bucket{le=\"0.5\"}", "3"},
        {"corvane_claim_duration_seconds_bucket{le=\"1\"}", "7"},
        {"corvane_claim_duration_seconds_bucket{le=\"120\"}", "7"},
        {"corvane_claim_duration_seconds_bucket{le=\"+Inf\"}", "9"},
        {"corvane_claim_duration_seconds_count", "9"},
        {"corvane_claim_duration_seconds_sum", "1234.5"},
        {"corvane_upstream_up{host=\"claims.example\"}", "1"},
        {"corvane_upstream_up{host=\"back\\\"up\\\\2\\nx\"}", "0"},
        {"corvane_upstream_changes_total", "3"},
        {"corvane_switch_reachable", "0"},
        {"corvane_inbound_connections", "5"},
        {"corvane_refused_connections_total", "11"},
        {"corvane_data_source_open", "1"},
        {"corvane_journal_errors_total", "1"},
        {"corvane_client_certificate_expiry_timestamp_seconds", "1798761600"},
    };
    for (const auto& c : cases) {
        auto found = parsed.samples.find(c.sample);
        ASSERT_NE(found, parsed.samples.end()) << c.sample;
        EXPECT_EQ(found->second, c.value) << c.sample;
    }
    // The total adds the claim samples, the local-reply codes, the buckets plus +Inf, sum and
    // count, the two hosts and the seven single-sample families; since Parse rejects duplicates,
    // any missing or extra sample changes it.
    EXPECT_EQ(parsed.samples.size(), 9u + 4u + kDurationBounds.size() + 3u + 2u + 7u);
}

TEST(MetricsText, WithoutACertificateItsFamilyIsLeftOut)
{
    MetricsSnapshot snapshot = Sample();
    // With no expiry, the certificate family must lose even its TYPE line; with no hosts, the
    // upstream family is only checked to have no samples.
    snapshot.clientCertificateExpiry.reset();
    snapshot.upstreams.clear();
    const Parsed parsed = Parse(MetricsText(snapshot));
    EXPECT_TRUE(parsed.problems.empty());
    EXPECT_EQ(parsed.types.count("corvane_client_certificate_expiry_timestamp_seconds"), 0u);
    for (const auto& [sample, value] : parsed.samples)
        EXPECT_EQ(sample.find("corvane_upstream_up"), std::string::npos) << sample;
    // getline reads a last line with or without a newline, so the trailing newline is checked on
    // the raw text.
    EXPECT_EQ(MetricsText(snapshot).back(), '\n');
}
