#pragma once
#include <string>
#include <vector>

// Serial devices by the names users give them: "COM<n>" through the Ports
// key, or a device path.

// The device of COM<n>: the text value "COM<n>" of the key ...\Ports under
// the configuration's key, else under Software\Tuq Network\Corvane, else
// /dev/ttyS<n-1>.
std::string ComPortDevice(int comNumber);
// Stores the device of COM<n> under Software\Tuq Network\Corvane\Ports.
void SetComPortDevice(int comNumber, const std::string& device);
// The n of 1..64 whose device exists.
std::vector<int> ExistingComPorts();

// A modem line device is a Hayes modem on a serial device: "COM<n>" whose
// device exists, or the absolute path of an existing character device.
bool IsTapiDeviceInstalled(const std::string& name);
// "COM<n>" or an absolute path: a name of hardware, which may be away (an
// unplugged adapter) and come back under the same name.
bool NamesSerialDevice(const std::string& name);
// The device file of a modem name: COM<n> by the Ports key, else the name.
std::string ModemDevicePath(const std::string& name);
// The names a user recognises for the modems present: the entries of
// /dev/serial/by-id/, the COM<n> of the Ports key whose device exists, and
// the ttyS, ttyUSB and ttyACM devices.
std::vector<std::string> ModemDeviceNames();
