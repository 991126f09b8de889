/*
 * Brings up the dial-up link to the switch network through the dialer ApdRasDialer when settings
 * select dial-up, and hangs it up at exit. The constructor routes the dialer's signals to slots
 * that only log. EstablishDialUpConnection first asks IsDialUpConnectionEstablished whether the
 * configured entry is up, dialed here or by another program; if not, it hangs up whatever else is
 * connected, loads the entry, overrides its credentials and phone from settings and dials, letting
 * a Cancel stop the dial. A dial error or an unreadable password throws ClaimError with text for
 * the user.
 */
#include "transports/dial_up_connection.h"

#include "base/claim_error.h"
#include "base/form_view.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "config/settings_predicates.h"
#include "ports/comm_port.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"

#include <algorithm>

namespace {

// A credential that cannot be read stops the dial: an empty password in its
// place would only fail at the provider, for a reason nobody sees.
std::string DialUpPassword()
{
    try {
        return PasswordInEffect(Setting("DialUpPwd")).value;
    } catch (const CredentialError& error) {
        LogMsg("DialUpPwd: %s", error.what());
        throw ClaimError(FormatText("DialUp Networking error encountered:\n\n'%s'", error.what()));
    }
}

}  // namespace

DialUpConnection::DialUpConnection(ControllerState& state, FormView& view, TApdWinsockPort& port,
                                   QObject* parent)
    : QObject(parent)
    , state_(state)
    , view_(view)
    , port_(port)
{
    connect(&ApdRasDialer, &DialUpDialer::OnConnected, this, &DialUpConnection::ApdRasDialerConnected);
    connect(&ApdRasDialer, &DialUpDialer::OnDialError, this, &DialUpConnection::ApdRasDialerDialError);
    connect(&ApdRasDialer, &DialUpDialer::OnDialStatus, this, &DialUpConnection::ApdRasDialerDialStatus);
    connect(&ApdRasDialer, &DialUpDialer::OnDisconnected, this, &DialUpConnection::ApdRasDialerDisconnected);
}

bool DialUpConnection::IsDialUpConnectionEstablished()
{
    int connectState = 0;
    // A throw from the dialer counts as not established.
    try {
        connectState = ApdRasDialer.ConnectState();
    } catch (const std::exception&) {
        LogMsg("IsDialUpConnectionEstablished: RAS threw an exception.");
        return false;
    }
    const std::string name = GetDialUpConnection();
    // Connected under the configured name means this program dialed it. An empty entry name means
    // none was set in this run; then the link list is searched for the name, which finds a link
    // another program brought up.
    if (connectState == kDialUpConnected) {
        if (ApdRasDialer.EntryName() == name) {
            LogMsg("Dial-Up connection '%s' was established by this application.", name.c_str());
            return true;
        }
        if (ApdRasDialer.EntryName().empty()) {
            std::vector<std::string> connections;
            int error = ApdRasDialer.ListConnections(connections);
            // A listing error is logged and falls through to not established.
            if (error != 0) {
                LogMsg("Error returned trying to retrieve RAS connections.");
                LogMsg("  RAS Error:  %s", DialUpDialer::GetErrorText(error).c_str());
            } else if (std::find(connections.begin(), connections.end(), name) != connections.end()) {
                LogMsg("Dial-Up connection '%s' already established apparently by another application.",
                       name.c_str());
                return true;
            }
        }
    }
    LogMsg("Dial-Up connection '%s' has NOT been established.", name.c_str());
    return false;
}

void DialUpConnection::EstablishDialUpConnection()
{
    if (IsDialUpConnectionEstablished())
        return;
    port_.SetDeviceLayer(dlWinsock);
    port_.SetTapiMode(tmOff);

    const std::string name = GetDialUpConnection();
    // Read before any hang-up, so an unreadable credential throws while the existing link is still
    // up.
    const std::string password = DialUpPassword();
    // Whatever is connected now is not the configured entry, since the check above returned false,
    // so it is hung up and given three seconds before the new dial.
    if (ApdRasDialer.ConnectState() == kDialUpConnected) {
        LogMsg("Hanging up existing Dial-Up connection.");
        ApdRasDialer.Hangup();
        LogMsg("After calling Hangup.");
        LogMsg("Pausing three seconds before allowing RAS to dial.");
        DelayTicks(Secs2Ticks(3), true);
    }

    // SetEntryName reloads user, password and phone from the phone-book entry and clears the
    // domain; the settings must be assigned after it or the entry's values would replace them.
    ApdRasDialer.SetEntryName(name);
    ApdRasDialer.UserName = GetDialUpUser();
    ApdRasDialer.Password = password;
    ApdRasDialer.Domain = GetDialUpDomain();
    ApdRasDialer.PhoneNumber = GetDialUpPhone();

    LogMsg("Dialing '%s' Dial-Up connection.", name.c_str());
    view_.SetStatusText(QString::fromStdString("Connecting to Tuq Network via '" + name + "' Dial-Up connection..."));
    ProcessPendingEvents();

    // The callback is polled while the dialer waits, so a user's Cancel ends the dial; any
    // non-zero code, a cancel included, becomes a ClaimError.
    int error = ApdRasDialer.Dial([this] { return state_.cancelRequested; });
    if (error != 0) {
        std::string text = DialUpDialer::GetErrorText(error);
        LogMsg("Dial-Up connection error:  '%s'", text.c_str());
        throw ClaimError(FormatText("DialUp Networking error encountered:\n\n'%s'", text.c_str()));
    }
    LogMsg("Dial-Up connection successfully established.");
}

void DialUpConnection::MxEstablishDialUpConnection()
{
    LogMsg("Received MxEstablishDialUpConnection request.");
    // Only when settings select dial-up; otherwise the request is logged and ignored.
    if (IsDialUpSelected())
        EstablishDialUpConnection();
}

void DialUpConnection::HangUpAtExit()
{
    try {
        int connectState = ApdRasDialer.ConnectState();
        // Only a link this program named is hung up; a link made by another program stays up.
        // Exceptions are dropped below because the program is ending.
        if (connectState != kDialUpConnected || ApdRasDialer.EntryName().empty())
            return;
        LogMsg("Before hangup, RAS ConnectState = %d, '%s'", connectState,
               DialUpDialer::GetStatusText(connectState).c_str());
        LogMsg("Hanging up RAS connection.");
        ApdRasDialer.Hangup();
        connectState = ApdRasDialer.ConnectState();
        LogMsg("After hangup, RAS ConnectState = %d, '%s'", connectState,
               DialUpDialer::GetStatusText(connectState).c_str());
    } catch (const std::exception&) {
        // Nothing is left to do about it while the program ends.
    }
}

void DialUpConnection::ApdRasDialerConnected()
{
    LogMsg("RAS connection has been established.");
}

void DialUpConnection::ApdRasDialerDialError(int code)
{
    LogMsg("Encountered RAS dial error:  '%s'", DialUpDialer::GetErrorText(code).c_str());
}

void DialUpConnection::ApdRasDialerDialStatus(int state)
{
    LogMsg("RAS status:  '%s'", DialUpDialer::GetStatusText(state).c_str());
}

void DialUpConnection::ApdRasDialerDisconnected()
{
    LogMsg("RAS Disconnected.");
}
