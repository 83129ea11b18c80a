// What the program's code in the web view's content process (web_process/) tells the program.
#pragma once

namespace trelmora::toolkit::wx {

// A frame's load of the page's reserved port was refused; its one parameter, a string, is the
// refused address.
inline constexpr const char* kPagePortMessage = "trelmora-page-port-refused";

// The folder beside the executable that holds the content process's code.
inline constexpr const char* kWebProcessFolder = "web-process";

}  // namespace trelmora::toolkit::wx
