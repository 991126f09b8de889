/*
 * Points the program's log settings at test files, and switches a log file between a target that
 * refuses every write and an ordinary empty file.
 */
#include "test_logs.h"

#include "config/log_settings.h"
#include "config/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

void LogInto(const std::string& generalLog, const std::string& networkLog)
{
    SetEnableDebugMessages(true);
    SetDebugFileName(generalLog);
    if (!networkLog.empty()) {
        SetEnableNetworkDebugMessages(true);
        SetNetworkDebugFileName(networkLog);
    }
    LoadLogSettings();
}

void MakeDiskFull(const std::string& path)
{
    std::remove(path.c_str());
    // The old file is removed first, because symlink fails when the path already exists.
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
}

void MakeDiskRoomy(const std::string& path)
{
    std::remove(path.c_str());
    std::ofstream(path).flush();
}
