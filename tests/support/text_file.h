#pragma once

// The whole content of a file as bytes in a string (empty when it cannot be read).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quenvald::test
{
inline std::string readTextFile (const std::filesystem::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace quenvald::test
