#pragma once
#include <ctime>
#include <string>

// Certificates made at test time for TLS tests: a CA, a server certificate
// it signed (CN 127.0.0.1, alternative names 127.0.0.1 and localhost), a
// client certificate it signed with the client's private key in the same
// PEM file, encrypted with a password, and a second CA that signed nothing
// of the above. All files are PEM.
struct TestCerts {
    std::string caFile;
    std::string serverCertFile;
    std::string serverKeyFile;   // not encrypted
    std::string clientFile;      // certificate, then the encrypted key
    std::string clientPassword;
    std::string otherCaFile;
    std::string caKeyFile;  // not encrypted, for the certificates made below
};

// Writes the files into folder (which must exist). Throws std::runtime_error
// when OpenSSL fails.
TestCerts MakeTestCerts(const std::string& folder, const std::string& clientPassword = "client-secret");

constexpr long kSecondsPerDay = 24 * 3600;

// YYYY-MM-DD in UTC, as certificates count their dates.
std::string UtcDate(time_t when);

// A switch certificate signed by the test CA, with its key (not encrypted)
// in the same file: commonName and altNames ("DNS:...,IP:...", or null for
// none). Returns the file.
std::string MakeServerCertificate(const TestCerts& certs, const std::string& file, const char* commonName,
                                  const char* altNames);

// A client certificate signed by the test CA that ends validSeconds from now
// (negative: it has ended), with its key encrypted with the certificates'
// client password. Returns the file.
std::string MakeClientCertificate(const TestCerts& certs, const std::string& file, long validSeconds);

// A CA file of two self-signed authorities, the second ending validSeconds
// from now. Returns the file.
std::string MakeCaFile(const std::string& file, long validSeconds);
