#pragma once

// Whether the settings describe something usable; each reads what it needs
// at the moment of the call.
bool IsInboundSocketConfigured();
bool IsOutboundNetworkConfigured();
bool IsDialUpSelected();
bool IsConnectionConfigured();
bool IsDataSourceConfigured();
