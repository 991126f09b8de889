/*
 * Maps COM numbers and modem names to serial device files and lists the serial devices present. A
 * COM number is looked up in the configuration's Ports key, then in the base key's, and otherwise
 * falls back to a ttyS device in the device folder. Every existence test stats the path and
 * requires a character device, so a regular file or a missing path never counts.
 */
#include "config/com_ports.h"

#include "config/settings_access.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// ExistingComPorts and ModemDeviceNames both try the COM numbers 1 through this.
const int kHighestComNumber = 64;

// Tests give the serial devices a folder of their own.
std::string DeviceDir()
{
    const char* dir = std::getenv("CORVANE_DEVICE_DIR");
    // An empty variable counts as unset.
    return dir && *dir ? dir : "/dev";
}

bool IsCharacterDevice(const std::string& path)
{
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// n of a name "COM<n>", or 0.
int ComNumberOf(const std::string& name)
{
    // Rejects names not starting with "COM" and a bare "COM"; from_chars must then consume the
    // whole rest, so "COM12" gives 12 while "COM3x", "COM0" and "COM-1" give 0.
    if (name.rfind("COM", 0) != 0 || name.size() == 3)
        return 0;
    int number = 0;
    const char* end = name.data() + name.size();
    auto [stop, error] = std::from_chars(name.data() + 3, end, number);
    return error == std::errc() && stop == end && number > 0 ? number : 0;
}

}  // namespace

std::string ComPortDevice(int comNumber)
{
    if (comNumber < 1)
        return {};
    const std::string name = "COM" + std::to_string(comNumber);
    if (auto device = ReadTextAt(MainKeyPath() + "\\Ports", name))
        return *device;
    if (auto device = ReadTextAt(BaseKeyPath() + "\\Ports", name))
        return *device;
    // COM1 falls back to ttyS0 and COM4 to ttyS3.
    return DeviceDir() + "/ttyS" + std::to_string(comNumber - 1);
}

void SetComPortDevice(int comNumber, const std::string& device)
{
    WriteTextAt(BaseKeyPath() + "\\Ports", "COM" + std::to_string(comNumber), device);
}

std::vector<int> ExistingComPorts()
{
    std::vector<int> numbers;
    for (int n = 1; n <= kHighestComNumber; ++n)
        if (IsCharacterDevice(ComPortDevice(n)))
            numbers.push_back(n);
    return numbers;
}

bool IsTapiDeviceInstalled(const std::string& name)
{
    if (int number = ComNumberOf(name))
        return IsCharacterDevice(ComPortDevice(number));
    return !name.empty() && name[0] == '/' && IsCharacterDevice(name);
}

bool NamesSerialDevice(const std::string& name)
{
    return ComNumberOf(name) != 0 || (!name.empty() && name[0] == '/');
}

std::string ModemDevicePath(const std::string& name)
{
    if (int number = ComNumberOf(name))
        return ComPortDevice(number);
    return name;
}

std::vector<std::string> ModemDeviceNames()
{
    std::vector<std::string> names;
    std::error_code error;
    // A missing by-id folder sets error and yields no entries instead of throwing; the same error
    // object serves the device folder below.
    for (const auto& entry : std::filesystem::directory_iterator(DeviceDir() + "/serial/by-id", error))
        names.push_back(entry.path().string());
    for (int n = 1; n <= kHighestComNumber; ++n) {
        const std::string name = "COM" + std::to_string(n);
        // Only COM names with a stored mapping are listed here; an unmapped port's ttyS fallback
        // shows up by its path among the ttys instead.
        bool mapped = ReadTextAt(MainKeyPath() + "\\Ports", name) || ReadTextAt(BaseKeyPath() + "\\Ports", name);
        if (mapped && IsCharacterDevice(ComPortDevice(n)))
            names.push_back(name);
    }
    std::vector<std::string> ttys;
    for (const auto& entry : std::filesystem::directory_iterator(DeviceDir(), error)) {
        const std::string file = entry.path().filename().string();
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
            if (file.rfind(prefix, 0) == 0 && file.size() > std::strlen(prefix) && IsCharacterDevice(entry.path().string()))
                ttys.push_back(entry.path().string());
    }
    // Only the tty paths are sorted; by-id entries keep directory order and COM names come in
    // ascending number.
    std::sort(ttys.begin(), ttys.end());
    names.insert(names.end(), ttys.begin(), ttys.end());
    return names;
}
