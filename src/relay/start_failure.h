#pragma once
#include <string>

// Why the relay did not start, in a few words for the status text: one
// clause, no claim data. The TLS findings have their words in tls_failure.

// The listening socket could not be opened: code is mxOpenListenSock's
// result, error the errno it left.
std::string InboundOpenFailure(const std::string& host, int port, int code, int error);

// One connection attempt to a switch host failed; dialled is "host:port".
std::string ConnectFailure(const std::string& dialled, int error);
std::string ConnectTimedOut(const std::string& dialled, int seconds);
std::string UnresolvedSwitchHost(const std::string& host);
// A failure that has no words of its own; the network log tells it.
std::string UnnamedConnectFailure(const std::string& dialled);

// "1 second", "6 seconds".
std::string SecondsText(int seconds);

// A TLS file of the settings (what: "certificate", "private key", "CA")
// could not be used, and why.
std::string UnusableTlsFile(const std::string& what, const std::string& path, const std::string& why);

// Every switch host failed; lastFailure is the last attempt's clause (empty
// when no host was tried).
std::string NoSwitchReached(const std::string& lastFailure);
