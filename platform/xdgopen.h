// xdgopen: a document or address opened with the desktop's default handler.
//
// xdg-open is started detached (its own session, reaped in the background):
// the handler it starts may run for as long as the user likes, and the caller
// must not wait for it. A missing xdg-open is an error result.
#pragma once

#include <cstdint>
#include <string>

namespace kv::xdgopen {

// 0 when xdg-open was started with target (an OS path or a URL), else the
// Windows error number of the failed start (2 when xdg-open is not found).
std::uint32_t Open(const std::string& target);

}  // namespace kv::xdgopen
