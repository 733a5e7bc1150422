// The most bytes a strip decoder can give from a number of strip bytes: a
// strip whose rows need more cannot be read, whatever its bytes hold.
#pragma once

#include <cstdint>

std::uint64_t MostNICBytes(std::uint64_t count);
std::uint64_t MostMPBBytes(std::uint64_t count);
std::uint64_t MostLZWBytes(std::uint64_t count);
