#pragma once
#include <functional>
#include <string_view>

// Writes every byte to fd, repeating interrupted and partial writes. When fd
// takes nothing for now (non-blocking, or a write of 0), waitWritable decides:
// true tries again, false gives up; without it the write fails. Returns false
// when a write failed or the wait gave up, errno saying why (EIO for a write
// of nothing). A socket peer that has gone raises SIGPIPE unless it is ignored.
bool WriteAll(int fd, std::string_view bytes, const std::function<bool()>& waitWritable = {});
