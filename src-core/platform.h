#pragma once
// The few operating-system queries of the core library, written for Linux.
#include <cstddef>
#include <string>

namespace ormo::platform {

// Processors online; 1 when the system does not say.
size_t ProcessorCount();
// Physical memory in bytes.
size_t TotalPhysicalMemory();
// Memory available to new allocations without swapping (MemAvailable), in bytes.
size_t AvailablePhysicalMemory();

// The current working directory, or false with errno set. Directories of capacity - 1 or more
// characters fail with ERANGE.
bool CurrentDirectory(std::string& directory, size_t capacity);
// Changes the current working directory, or false with errno set.
bool ChangeDirectory(const char* directory);

// The C library's text for an error number.
std::string ErrorText(int error_number);

}  // namespace ormo::platform
