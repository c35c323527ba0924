// The platform's English texts used by the core layer, each once.
#pragma once

namespace CoreConsts {
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SFOpenErrorEx = "Cannot open file \"%1\". %2";
inline constexpr const char* SFCreateErrorEx = "Cannot create file \"%1\". %2";
}  // namespace CoreConsts
