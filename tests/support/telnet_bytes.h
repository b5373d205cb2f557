#pragma once

// The telnet commands and options that tests speak in, as byte strings to
// join: DO + ECHO is the three bytes IAC DO ECHO.

#include <string>

namespace tarnhold::telnet_bytes {

inline const std::string IAC = "\xff";
inline const std::string WILL = IAC + "\xfb";
inline const std::string WONT = IAC + "\xfc";
inline const std::string DO = IAC + "\xfd";
inline const std::string DONT = IAC + "\xfe";
inline const std::string SB = IAC + "\xfa";
inline const std::string SE = IAC + "\xf0";
inline const std::string GA = IAC + "\xf9";
inline const std::string EOR_MARK = IAC + "\xef";  // the end-of-record command
inline const std::string BINARY(1, '\0');
inline const std::string ECHO = "\x01";
inline const std::string SGA = "\x03";
inline const std::string TM = "\x06";
inline const std::string TTYPE = "\x18";
inline const std::string EOR = "\x19";  // the end-of-record option
inline const std::string NAWS = "\x1f";
inline const std::string TSPEED = "\x20";
inline const std::string NEW_ENVIRON = "\x27";
inline const std::string MSSP = "\x46";
inline const std::string GMCP = "\xc9";

}  // namespace tarnhold::telnet_bytes
