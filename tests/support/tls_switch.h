#pragma once
// TLS between the relay and a test switch, with certificates made at test
// time.

#include "config/settings.h"
#include "switch_peer.h"
#include "test_certs.h"

// The relay's upstream settings for TLS with the test client certificate.
inline void UseTestTls(const TestCerts& certs)
{
    SetEnableOutboundSSLCommunications(true);
    SetSSLCertificateFileName(certs.clientFile);
    SetSSLClientPassword(certs.clientPassword);
    SetSSLCAFileName(certs.caFile);
}

// A switch peer speaking TLS with the test server certificate, asking for a
// client certificate of the test CA.
inline SwitchPeerOptions TlsPeerOptions(const TestCerts& certs)
{
    SwitchPeerOptions options;
    options.certFile = certs.serverCertFile;
    options.keyFile = certs.serverKeyFile;
    options.caFile = certs.caFile;
    return options;
}
