/*
 * Parses the modem settings block, line by line, into a ModemConfig whose fields start at their
 * defaults, so a missing or unreadable name keeps its default.
 */
#include "transports/modem_config.h"

#include <sstream>

namespace {

std::string Trimmed(std::string text)
{
    // Trailing carriage returns, spaces and NULs go before leading spaces: " Speed = 9600\r"
    // splits into "Speed" and "9600".
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

ModemConfig ModemConfig::Parse(const std::string& text)
{
    ModemConfig config;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        // A line without '=' is skipped; a repeated name keeps its last value.
        if (equals == std::string::npos)
            continue;
        std::string name = Trimmed(line.substr(0, equals));
        std::string value = Trimmed(line.substr(equals + 1));
        if (name == "InitString") {
            config.initString = value;
        } else if (name == "Speed") {
            try {
                // A value stoi cannot read keeps the default; "9600x" still gives 9600.
                config.speed = std::stoi(value);
            } catch (const std::exception&) {
            }
        } else if (name == "FlowControl") {
            config.flowControl = value;
        } else if (name == "DialPrefix") {
            config.dialPrefix = value;
        } else if (name == "WaitForDialTone") {
            // Only "0" turns the wait off; an empty value leaves it on.
            config.waitForDialTone = value != "0";
        }
    }
    return config;
}
