#pragma once
// The first word of each status line movrel-rawsend writes on its standard output, as the
// helper writes them and the program (link/raw_send_helper.cpp) reads them. Plain C++: the
// helper links no Qt.
namespace RawSendStatus {
inline constexpr char Opened[] = "opened";           // the handle is open; frames may follow
inline constexpr char OpenFailed[] = "open-failed";  // the interface could not be opened; ends
inline constexpr char Sent[] = "sent";               // the frame went out
inline constexpr char SendFailed[] = "send-failed";  // the library did not send it
inline constexpr char Refused[] = "refused";         // not a frame the program builds; nothing sent
} // namespace RawSendStatus
